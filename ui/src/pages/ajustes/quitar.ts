export type RemovalState = 'none' | 'confirmar' | 'quitando' | 'quitada' | 'ya no estaba';

export const CONFIRM_WINDOW_MS = 5000;

export interface Removal {
  /** a press of the removal button */
  press(): void;
  /** stops the confirmation timer; for when the view goes away */
  dispose(): void;
}

// The snipping tool's removal takes two presses: the first only arms it, and an armed button left
// alone falls back so that a stray second click much later cannot remove anything.
export function createRemoval(deps: {
  remove: () => Promise<boolean>;
  onState: (state: RemovalState) => void;
  onError: (error: unknown) => void;
}): Removal {
  let state: RemovalState = 'none';
  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  const set = (next: RemovalState) => {
    state = next;
    if (!disposed) deps.onState(next);
  };
  const stopTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  return {
    press() {
      if (state === 'none') {
        set('confirmar');
        timer = setTimeout(() => {
          timer = undefined;
          if (state === 'confirmar') set('none');
        }, CONFIRM_WINDOW_MS);
      } else if (state === 'confirmar') {
        stopTimer();
        set('quitando');
        let call: Promise<boolean>;
        try {
          call = deps.remove();
        } catch (error) {
          call = Promise.reject(error);
        }
        call.then(
          (removed) => set(removed ? 'quitada' : 'ya no estaba'),
          (error: unknown) => {
            set('none');
            if (!disposed) deps.onError(error);
          },
        );
      }
    },
    dispose() {
      disposed = true;
      stopTimer();
    },
  };
}
