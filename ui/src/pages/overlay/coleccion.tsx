import { Layers, Plus, Sparkles, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { COLLECTION_EVENT, collection_status, listen, useTranslate } from '../../shared/ipc';
import type { CollectionStatus } from '../../shared/types';

export { Layers as LayersIcon };

const INACTIVE: CollectionStatus = { active: false, count: 0 };

// An event that beats the first status answer is newer than that answer, so the answer is dropped.
export function useCollectionStatus(): CollectionStatus {
  const [status, setStatus] = useState<CollectionStatus>(INACTIVE);
  useEffect(() => {
    let mounted = true;
    let eventSeen = false;
    let unlisten: (() => void) | undefined;
    listen<CollectionStatus>(COLLECTION_EVENT, (e) => {
      eventSeen = true;
      if (e.payload && typeof e.payload === 'object') setStatus(e.payload);
    }).then(
      (stop) => {
        if (!mounted) {
          stop();
          return;
        }
        unlisten = stop;
        collection_status().then(
          (answer) => {
            if (mounted && !eventSeen && answer) setStatus(answer);
          },
          () => {},
        );
      },
      (error) => console.error('overlay: no se ha podido escuchar la colección', error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);
  return status;
}

export interface CollectionToolbarProps {
  count: number;
  busy: boolean;
  canNext: boolean;
  onNext(): void;
  onDone(): void;
  onExit(): void;
}

export function CollectionToolbar({ count, busy, canNext, onNext, onDone, onExit }: CollectionToolbarProps) {
  const translate = useTranslate();
  return (
    <div
      role="toolbar"
      aria-label={translate('Organizar varias imágenes')}
      className="capture-toolbar collection-toolbar flex w-max items-center gap-1 rounded-xl p-1.5"
    >
      <span className="collection-count flex items-center gap-1.5 px-2 text-xs whitespace-nowrap">
        <Layers className="size-4" aria-hidden="true" />
        {translate('{count} imágenes', { count })}
      </span>
      <span className="h-5 w-px bg-linea" />
      <button type="button" className="collection-action collection-next" disabled={busy || !canNext} onClick={onNext}>
        <Plus aria-hidden="true" />
        {translate('Seguir capturando')}
      </button>
      <button
        type="button"
        className="collection-action collection-done"
        disabled={busy || (count === 0 && !canNext)}
        onClick={onDone}
      >
        <Sparkles aria-hidden="true" />
        {translate('Empezar a organizar')}
      </button>
      <span className="mx-1 h-5 w-px bg-linea" />
      <button
        type="button"
        className="collection-action collection-exit"
        disabled={busy}
        aria-label={translate('Salir de la colección')}
        title={translate('Salir de la colección')}
        onClick={onExit}
      >
        <X aria-hidden="true" />
      </button>
    </div>
  );
}
