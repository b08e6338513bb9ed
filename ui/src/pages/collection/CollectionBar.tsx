import { useEffect, useState } from 'react';
import {
  collection_done,
  collection_exit,
  collection_ready,
  collection_resume,
  get_settings,
  setLanguage,
  startDragging,
  useTranslate,
} from '../../shared/ipc';
import { setTheme } from '../../shared/tema';
import { CollectionToolbar, useCollectionStatus } from '../../shared/useCollection';
import { canNext, createActionRunner, IDLE_BAR, startBar } from './bar';

export function CollectionBar() {
  const translate = useTranslate();
  const status = useCollectionStatus();
  const [state, setState] = useState(IDLE_BAR);
  const [run] = useState(() =>
    createActionRunner(
      {
        next: () => collection_resume(),
        done: () => collection_done(null, []),
        exit: () => collection_exit(),
      },
      setState,
    ),
  );

  useEffect(
    () =>
      startBar({
        getSettings: get_settings,
        apply: (settings) => {
          setTheme(settings.theme);
          setLanguage(settings.language);
        },
        ready: collection_ready,
        readyFailed: (error) => console.error('colección: collection_ready', error),
      }),
    [],
  );

  // The toolbar keeps its presses to itself, so whatever reaches the document here was pressed
  // around the bar: the margins, the space below it and the error line move the window.
  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      if (e.button !== 0 || (e.target instanceof Element && e.target.closest('button'))) return;
      startDragging().catch((error) => console.error('colección: no se ha podido mover la ventana', error));
    };
    document.addEventListener('pointerdown', onPress);
    return () => document.removeEventListener('pointerdown', onPress);
  }, []);

  return (
    <div className="px-2 pt-2">
      <CollectionToolbar
        count={status.count}
        busy={state.busy}
        canNext={canNext(status)}
        onNext={() => void run('next')}
        onDone={() => void run('done')}
        onExit={() => void run('exit')}
      />
      {state.error !== null && (
        <div className="mt-1 truncate rounded bg-red-950/90 px-2 text-[11px] text-red-100" title={state.error}>
          {translate(state.error)}
        </div>
      )}
    </div>
  );
}
