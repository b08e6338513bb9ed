import { attempt } from '../../../shared/errors';
import { createListeners } from '../../../shared/listeners';
import type { AccountSummary } from '../../../shared/types';

export interface SessionState {
  summary: AccountSummary | null;
  loading: boolean;
  /** the failure as the core answered it, to be looked up by the view */
  error: unknown;
}

export interface SessionDeps {
  session: () => Promise<AccountSummary | null>;
  signOut: () => Promise<unknown>;
  /** subscribes to the sign-in-changed event */
  listen: (handler: () => void) => Promise<() => void>;
}

export interface SessionStore {
  getState(): SessionState;
  subscribe(listener: () => void): () => void;
  /** subscribes to the event and loads the session */
  start(): void;
  load(): Promise<void>;
  signedIn(summary: AccountSummary): void;
  signOut(): Promise<void>;
  /** drops every answer still on its way */
  stop(): void;
}

// Loads can overlap (the event, a retry, a sign-out's reload); a counter moved by every request
// makes only the latest answer count, so a slow early answer cannot put back a stale account.
export function createSessionStore(deps: SessionDeps): SessionStore {
  let state: SessionState = { summary: null, loading: true, error: null };
  let counter = 0;
  let running = false;
  let unlisten: (() => void) | null = null;
  const listeners = createListeners();

  const set = (change: Partial<SessionState>) => {
    state = { ...state, ...change };
    listeners.notify();
  };

  const load = (): Promise<void> => {
    const ticket = ++counter;
    return attempt(deps.session).then(
      (summary) => {
        if (ticket === counter) set({ summary: summary ?? null, error: null, loading: false });
      },
      (failure: unknown) => {
        if (ticket === counter) set({ summary: null, error: failure, loading: false });
      },
    );
  };

  return {
    getState: () => state,
    subscribe: listeners.subscribe,
    start() {
      running = true;
      attempt(() => deps.listen(() => void load())).then(
        (stop) => {
          if (running) unlisten = stop;
          else stop();
        },
        (failure: unknown) => console.error('cuenta: listen', failure),
      );
      void load();
    },
    load,
    signedIn(summary) {
      counter += 1;
      set({ summary, error: null, loading: false });
    },
    signOut() {
      counter += 1;
      set({ error: null });
      return attempt(deps.signOut).then(
        () => load(),
        // The device is signed out even when the service could not revoke the session; the reload
        // shows that, and the failure stays for the user to read after it.
        (failure: unknown) => {
          const reload = load();
          const ticket = counter;
          return reload.then(() => {
            if (ticket === counter && state.error === null) set({ error: failure });
          });
        },
      );
    },
    stop() {
      running = false;
      counter += 1;
      unlisten?.();
      unlisten = null;
    },
  };
}
