import { Layers, Plus, Sparkles, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { followCollectionStatus, INACTIVE_COLLECTION, toolbarEnabled } from './collection';
import { COLLECTION_EVENT, collection_status, listen, useTranslate } from './ipc';
import type { CollectionStatus } from './types';

export { Layers as LayersIcon };

export function useCollectionStatus(): CollectionStatus {
  const [status, setStatus] = useState<CollectionStatus>(INACTIVE_COLLECTION);
  useEffect(
    () =>
      followCollectionStatus({
        listen: (handler) => listen(COLLECTION_EVENT, (e) => handler(e.payload)),
        ask: collection_status,
        set: setStatus,
        listenFailed: (error) => console.error('colección: no se ha podido escuchar el estado', error),
      }),
    [],
  );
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

// The press stops here so that the page around the bar can take every other press as a drag.
export function CollectionToolbar({ count, busy, canNext, onNext, onDone, onExit }: CollectionToolbarProps) {
  const translate = useTranslate();
  const enabled = toolbarEnabled({ count, busy, canNext });
  return (
    <div
      role="toolbar"
      aria-label={translate('Organizar varias imágenes')}
      className="capture-toolbar collection-toolbar flex w-max items-center gap-1 rounded-xl p-1.5"
      onPointerDown={(e) => e.stopPropagation()}
    >
      <span className="collection-count flex items-center gap-1.5 px-2 text-xs whitespace-nowrap">
        <Layers className="size-4" aria-hidden="true" />
        {translate('{count} imágenes', { count })}
      </span>
      <span className="h-5 w-px bg-linea" />
      <button type="button" className="collection-action collection-next" disabled={!enabled.next} onClick={onNext}>
        <Plus aria-hidden="true" />
        {translate('Seguir capturando')}
      </button>
      <button type="button" className="collection-action collection-done" disabled={!enabled.done} onClick={onDone}>
        <Sparkles aria-hidden="true" />
        {translate('Empezar a organizar')}
      </button>
      <span className="mx-1 h-5 w-px bg-linea" />
      <button
        type="button"
        className="collection-action collection-exit"
        disabled={!enabled.exit}
        aria-label={translate('Salir de la colección')}
        title={translate('Salir de la colección')}
        onClick={onExit}
      >
        <X aria-hidden="true" />
      </button>
    </div>
  );
}
