import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../shared/ipc';
import { type SuperKey, watchSuperKey } from '../../shared/tecla-super';
import { shortcutParts } from '../../shared/teclas';
import { listenForShortcut } from './grabador';

export function ShortcutRecorder(props: { value: string; registered: boolean; onChange: (accelerator: string) => void }) {
  const { value, registered } = props;
  const translate = useTranslate();
  const [recording, setRecording] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const onChangeRef = useRef(props.onChange);
  useEffect(() => {
    onChangeRef.current = props.onChange;
  });

  // Followed for as long as the recorder is on the page, not only while it records: the Windows
  // key may go down before the click that starts recording has reached the page.
  const superKeyRef = useRef<SuperKey | null>(null);
  useEffect(() => {
    const superKey = watchSuperKey(window);
    superKeyRef.current = superKey;
    return () => {
      superKey.stop();
      superKeyRef.current = null;
    };
  }, []);

  useEffect(() => {
    const superKey = superKeyRef.current;
    if (!recording || !superKey) return;
    const stopKeys = listenForShortcut(window, superKey, (outcome) => {
      setRecording(false);
      if (outcome.kind === 'accept') onChangeRef.current(outcome.accelerator);
    });
    const onPress = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !buttonRef.current?.contains(e.target)) setRecording(false);
    };
    window.addEventListener('mousedown', onPress, true);
    return () => {
      stopKeys();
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
