import { Copy, Download, Type, X, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { strictErrorText } from '../../shared/errors';
import { convertFileSrc, copy_pinned, currentWindow, pinned_text, save_pinned, useTranslate } from '../../shared/ipc';
import { watchSuperKey } from '../../shared/tecla-super';
import { type PinAction, pinKey, pinKeyAction, pinKeyOverridesDefault, pinMouseAction, pinPath, statusLifetime } from './atajos';

interface Status {
  texto: string;
  malo: boolean;
}

function closeWindow(): void {
  currentWindow()
    .close()
    .catch((e) => console.error('pin: no se ha podido cerrar la ventana', e));
}

export function Pin() {
  const translate = useTranslate();
  const [imagen] = useState(() => pinPath(window.location.search));
  const [hovered, setHovered] = useState(false);
  const [status, setStatus] = useState<Status | null>(null);
  const timer = useRef(0);

  const show = (next: Status) => {
    window.clearTimeout(timer.current);
    setStatus(next);
    timer.current = window.setTimeout(() => setStatus(null), statusLifetime(next.malo));
  };

  // Not guarded: every press sends its own command and shows its own answer.
  const run = (action: Exclude<PinAction, 'close'>) => {
    const [call, done] = {
      copy: [copy_pinned, 'Copiada'],
      save: [save_pinned, 'Guardada'],
      text: [pinned_text, 'Texto extraído'],
    }[action] as [(path: string) => Promise<unknown>, string];
    call(imagen).then(
      () => show({ texto: done, malo: false }),
      (error) => show({ texto: strictErrorText(error), malo: true }),
    );
  };

  const act = (action: PinAction) => (action === 'close' ? closeWindow() : run(action));
  const actRef = useRef(act);
  actRef.current = act;

  useEffect(() => {
    const superKey = watchSuperKey(window);
    const onKey = (e: KeyboardEvent) => {
      const action = pinKeyAction(pinKey(e, superKey));
      if (!action) return;
      if (pinKeyOverridesDefault(action)) e.preventDefault();
      actRef.current(action);
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      superKey.stop();
      window.clearTimeout(timer.current);
    };
  }, []);

  const buttons: { action: PinAction; icon: LucideIcon; label: string; danger?: boolean }[] = [
    { action: 'copy', icon: Copy, label: `${translate('Copiar')} · Ctrl+C` },
    { action: 'save', icon: Download, label: `${translate('Guardar')} · Ctrl+S` },
    { action: 'text', icon: Type, label: `${translate('Extraer texto')} · T` },
    { action: 'close', icon: X, label: `${translate('Cerrar')} · Esc`, danger: true },
  ];

  return (
    <div
      data-drag-region
      title={translate('Arrastra para moverla · Esc para cerrarla')}
      className="relative h-full w-full cursor-grab overflow-hidden bg-black active:cursor-grabbing"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onMouseDown={(e) => {
        if (pinMouseAction({ type: e.type, button: e.button, detail: e.detail }) === 'close') closeWindow();
      }}
    >
      {imagen !== '' && (
        <img
          data-drag-region
          src={convertFileSrc(imagen)}
          alt=""
          draggable={false}
          className="pointer-events-none h-full w-full object-contain"
        />
      )}
      <div
        className={`absolute end-1.5 top-1.5 flex gap-1 transition-opacity duration-150 ${
          hovered ? 'opacity-100' : 'pointer-events-none opacity-0'
        }`}
        // A quick second press on a button is a second click on it, not a request to close.
        onMouseDown={(e) => e.stopPropagation()}
      >
        {buttons.map(({ action, icon: Icon, label, danger }) => (
          <button
            key={action}
            type="button"
            title={label}
            aria-label={label}
            onClick={() => act(action)}
            className={`flex size-6 items-center justify-center rounded-md bg-neutral-900/80 text-neutral-200 backdrop-blur-sm transition-colors ${
              danger ? 'hover:bg-red-500 hover:text-white' : 'hover:bg-neutral-700'
            }`}
          >
            <Icon className="size-3.5" />
          </button>
        ))}
      </div>
      {status && (
        <div
          role="status"
          className={`absolute bottom-2 left-1/2 max-w-[90%] -translate-x-1/2 truncate rounded-md px-2 py-1 text-[11px] font-medium text-white shadow-lg ${
            status.malo ? 'bg-red-500/90' : 'bg-emerald-500/90'
          }`}
        >
          {translate(status.texto)}
        </div>
      )}
    </div>
  );
}
