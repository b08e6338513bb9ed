import { COLLECTION_LIMIT } from '../../shared/collection';
import { errorText } from '../../shared/errors';
import type { CollectionStatus, Settings } from '../../shared/types';
import { afterTwoFrames, type Frames } from '../secuencia';

export type BarAction = 'next' | 'done' | 'exit';

export interface BarState {
  busy: boolean;
  error: string | null;
}

export const IDLE_BAR: BarState = { busy: false, error: null };

// Here "next" only brings the overlays back, so it needs a running collection with room left.
export function canNext(status: CollectionStatus): boolean {
  return status.active && status.count < COLLECTION_LIMIT;
}

export type BarCommands = Record<BarAction, () => Promise<unknown>>;

// One action at a time: the guard is not rendered state, so a second click that lands before the
// page has re-rendered the disabled buttons is still ignored. Each action starts with a clean
// error line and leaves its own failure there.
export function createActionRunner(commands: BarCommands, show: (state: BarState) => void): (action: BarAction) => Promise<void> {
  let running = false;
  return async (action) => {
    if (running) return;
    running = true;
    show({ busy: true, error: null });
    let error: string | null = null;
    try {
      await commands[action]();
    } catch (failure) {
      error = errorText(failure);
    } finally {
      running = false;
      show({ busy: false, error });
    }
  };
}

export interface StartDeps {
  getSettings(): Promise<Pick<Settings, 'theme' | 'language'>>;
  apply(settings: Pick<Settings, 'theme' | 'language'>): void;
  ready(): Promise<unknown>;
  readyFailed(error: unknown): void;
  frames?: Frames;
}

// The core shows the bar only once the page says it is ready, so the page first takes on the
// user's look and language and lets them paint; a page that cannot read its settings, or that is
// gone meanwhile, never says so. Returns the stop for the page leaving.
export function startBar(deps: StartDeps): () => void {
  let mounted = true;
  let cancelFrames = (): void => undefined;
  deps.getSettings().then(
    (settings) => {
      if (!mounted) return;
      deps.apply(settings);
      cancelFrames = afterTwoFrames(() => {
        if (mounted) deps.ready().catch(deps.readyFailed);
      }, deps.frames);
    },
    () => undefined,
  );
  return () => {
    mounted = false;
    cancelFrames();
  };
}
