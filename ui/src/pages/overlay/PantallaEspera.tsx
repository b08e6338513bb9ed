import { LoaderCircle } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslate } from '../../shared/ipc';

// A load that shows its picture within this time never shows the spinner: the screen a
// capture starts from stays exactly as it was painted while the page was parked.
const SPINNER_AFTER_MS = 250;

export function WaitingScreen({ error, loading, onClose }: { error: string | null; loading: boolean; onClose(): void }) {
  const translate = useTranslate();
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (!loading) return;
    const timer = window.setTimeout(() => setSlow(true), SPINNER_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, [loading]);
  return (
    <div className="flex h-full w-full items-center justify-center bg-[#111113] text-neutral-300">
      {error === null ? (
        <div className="flex items-center gap-3 text-sm">
          {slow ? (
            <LoaderCircle className="size-5 animate-spin text-neutral-400" aria-hidden="true" />
          ) : (
            <span className="size-5" aria-hidden="true" />
          )}
          {translate('Preparando la captura… · Esc para salir')}
        </div>
      ) : (
        <div role="alert" className="flex max-w-md flex-col items-center gap-3 text-center">
          <p className="text-sm font-medium text-red-400">{translate('No se ha podido preparar la captura')}</p>
          <p className="text-xs break-words text-neutral-400">{translate(error)}</p>
          <button
            type="button"
            onClick={onClose}
            className="mt-1 rounded-lg bg-white/10 px-3 py-1.5 text-xs text-neutral-100 transition-colors hover:bg-white/15"
          >
            {translate('Cerrar (Esc)')}
          </button>
        </div>
      )}
    </div>
  );
}
