import { errorText } from '../../shared/errors';
import { globalTimers, type Timers } from '../secuencia';

export const COPIED_MS = 1600;

export interface ResultState {
  text: string;
  loading: boolean;
  editing: boolean;
  copying: boolean;
  /** the last copy succeeded and the text has not changed since */
  copied: boolean;
  error: string | null;
}

export const INITIAL_RESULT: ResultState = {
  text: '',
  loading: true,
  editing: false,
  copying: false,
  copied: false,
  error: null,
};

// A copy sends the text as it stands, so the text must not change under it.
export function textReadOnly(state: ResultState): boolean {
  return !state.editing || state.copying;
}

export function editDisabled(state: ResultState): boolean {
  return state.loading || state.copying;
}

export function copyDisabled(state: ResultState): boolean {
  return state.loading || state.copying || state.text.trim() === '';
}

export interface ResultDeps {
  loadText(): Promise<string>;
  copyText(text: string): Promise<unknown>;
  settingsLanguage(): Promise<string>;
  setLanguage(language: string): void;
  focusWindow(): Promise<unknown>;
  show(state: ResultState): void;
  timers?: Timers;
}

export interface ResultPage {
  state(): ResultState;
  /** Reads the settings and the text; answers that arrive after `stop` change nothing. */
  start(): void;
  stop(): void;
  edit(text: string): void;
  toggleEditing(): void;
  copy(): Promise<void>;
}

export function createResultPage({
  loadText,
  copyText,
  settingsLanguage,
  setLanguage,
  focusWindow,
  show,
  timers = globalTimers,
}: ResultDeps): ResultPage {
  let state = INITIAL_RESULT;
  let mounted = false;
  // Kept apart from `copying`: a second click can arrive before the page has drawn the first
  // click's disabled button.
  let inFlight = false;
  let copiedTimer: ReturnType<typeof setTimeout> | null = null;

  const dropCopiedTimer = () => {
    if (copiedTimer !== null) timers.clear(copiedTimer);
    copiedTimer = null;
  };
  const update = (change: Partial<ResultState>) => {
    if (!mounted) return;
    state = { ...state, ...change };
    show(state);
  };
  const setCopied = () => {
    if (!mounted) return;
    update({ copied: true });
    copiedTimer = timers.set(() => {
      copiedTimer = null;
      update({ copied: false });
    }, COPIED_MS);
  };

  return {
    state: () => state,
    start() {
      mounted = true;
      settingsLanguage().then(
        (language) => {
          if (mounted) setLanguage(language);
        },
        () => undefined,
      );
      const loaded = (change: Partial<ResultState>) => {
        if (!mounted) return;
        update({ ...change, loading: false });
        // A window that cannot take the focus still shows its text.
        Promise.resolve()
          .then(focusWindow)
          .catch(() => undefined);
      };
      loadText().then(
        (text) => loaded({ text }),
        (error) => loaded({ error: errorText(error) }),
      );
    },
    stop() {
      mounted = false;
      dropCopiedTimer();
    },
    edit(text) {
      update({ text, copied: false });
    },
    toggleEditing() {
      update({ editing: !state.editing });
    },
    async copy() {
      if (inFlight) return;
      inFlight = true;
      // Copies never overlap, so dropping the pending clear here is enough to keep an earlier
      // copy's timer from cutting this one's "copied" short.
      dropCopiedTimer();
      update({ copying: true, copied: false, error: null });
      try {
        await copyText(state.text);
        setCopied();
      } catch (error) {
        update({ error: errorText(error) });
      } finally {
        inFlight = false;
        update({ copying: false });
      }
    },
  };
}
