import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../shared/ipc';
import { shortcutParts } from '../../shared/teclas';
import { recordKey } from './grabador';

export function ShortcutRecorder(props: { value: string; registered: boolean; onChange: (accelerator: string) => void }) {
  const { value, registered } = props;
  const translate = useTranslate();
  const [recording, setRecording] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const onChangeRef = useRef(props.onChange);
  useEffect(() => {
    onChangeRef.current = props.onChange;
  });

  useEffect(() => {
    if (!recording) return;
    // Taken on the way down, before any other handler of the page (the tour's arrows, a dialog's
    // Escape) can act on a key that belongs to the shortcut being recorded.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const outcome = recordKey(e);
      if (outcome.kind === 'cancel') {
        setRecording(false);
      } else if (outcome.kind === 'accept') {
        setRecording(false);
        onChangeRef.current(outcome.accelerator);
      }
    };
    const onPress = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !buttonRef.current?.contains(e.target)) setRecording(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onPress, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onPress, true);
    };
  }, [recording]);

  const border = !registered
    ? 'border-red-500/70'
    : recording
      ? 'border-marca'
      : 'border-linea-fuerte hover:border-linea-viva';

  return (
    <button
      ref={buttonRef}
      type="button"
      onClick={() => setRecording(true)}
      title={
        recording
          ? translate('Pulsa la combinación · las que Windows se reserva no llegan hasta aquí')
          : translate('Clic para cambiar el atajo')
      }
      className={`inline-flex h-[34px] min-w-[132px] shrink-0 items-center justify-center gap-1 rounded-md border bg-(--settings-control) px-2 transition-colors duration-120 ${border} ${
        recording ? 'animate-pulse ring-2 ring-marca/35' : ''
      }`}
    >
      {recording ? (
        <span className="text-[12px] font-medium text-marca">{translate('Pulsa las teclas…')}</span>
      ) : (
        shortcutParts(value).map((part, i) => (
          <kbd
            key={`${i}-${part}`}
            className="inline-flex h-[22px] min-w-[22px] items-center justify-center rounded-[5px] border border-linea-fuerte bg-hueco px-1.5 font-sans text-[11.5px] font-medium text-titulo shadow-[0_1px_0_#0000001f]"
          >
            {part}
          </kbd>
        ))
      )}
    </button>
  );
}
