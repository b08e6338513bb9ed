import { attempt } from '../../shared/errors';
import { createListeners } from '../../shared/listeners';
import type { UpdateStatus } from '../../shared/types';

// The update panel's rules, kept apart from React so every order of answers and events can be
// played in a test. The panel keeps nothing beyond its own mount: the core holds the last status
// and answers it to every new mount.

/** Before the core has answered; the core itself never sends this phase. */
export const IDLE_STATUS: UpdateStatus = { phase: 'idle', message: '', version: '' };

export const CHECKING_TEXT = '正在检查更新';
export const CHECK_FAILED_TEXT = '检查更新失败，请稍后重试';
export const RESTART_REFUSED_TEXT = '请先完成当前截图、录屏或AI任务，再重启更新';
export const STYLES_SYNCED_TEXT = '已同步风格版本';
export const STYLE_SYNC_FAILED_TEXT = '风格同步失败，已有风格仍可使用';

const BUSY_PHASES = new Set(['checking', 'downloading', 'installing']);

export interface PanelState {
  status: UpdateStatus;
  /** already translated when it was set */
  styleNote: string;
  styleSyncing: boolean;
  unmounted: boolean;
  eventSeen: boolean;
  /** an update-status event has arrived since the last click on "检查更新" */
  eventSinceCheck: boolean;
}

export const INITIAL_PANEL: PanelState = {
  status: IDLE_STATUS,
  styleNote: '',
  styleSyncing: false,
  unmounted: false,
  eventSeen: false,
  eventSinceCheck: false,
};

export type PanelAction =
  | { kind: 'unmounted' }
  | { kind: 'event'; payload: unknown }
  | { kind: 'status-answered'; answer: unknown }
  | { kind: 'check-started' }
  | { kind: 'check-answered'; answer: unknown }
  | { kind: 'check-failed' }
  | { kind: 'restart-failed'; version: string }
  | { kind: 'style-sync-started' }
  | { kind: 'style-sync-settled'; note: string };

export function isUpdateStatus(value: unknown): value is UpdateStatus {
  if (!value || typeof value !== 'object') return false;
  const { phase, message, version } = value as Partial<UpdateStatus>;
  return typeof phase === 'string' && typeof message === 'string' && typeof version === 'string';
}

export function isBusy(status: UpdateStatus): boolean {
  return BUSY_PHASES.has(status.phase);
}

function withStatus(state: PanelState, status: UpdateStatus): PanelState {
  return { ...state, status: { phase: status.phase, message: status.message, version: status.version } };
}

export function panelReducer(state: PanelState, action: PanelAction): PanelState {
  if (action.kind === 'unmounted') return { ...state, unmounted: true };
  // A panel that has gone keeps what it showed: late answers and events belong to nobody.
  if (state.unmounted) return action.kind === 'event' ? { ...state, eventSeen: true } : state;
  switch (action.kind) {
    case 'event': {
      const seen = { ...state, eventSeen: true, eventSinceCheck: true };
      return isUpdateStatus(action.payload) ? withStatus(seen, action.payload) : seen;
    }
    case 'status-answered':
      // Any event since mount is newer than the status this answer was read from.
      return !state.eventSeen && isUpdateStatus(action.answer) ? withStatus(state, action.answer) : state;
    case 'check-started':
      return withStatus({ ...state, eventSinceCheck: false }, { phase: 'checking', message: CHECKING_TEXT, version: '' });
    case 'check-answered':
      // The answer and the events come by different ways, so the answer can arrive after the
      // check's own later statuses, even its last; it was read before them and would leave the
      // panel "checking" for good. Without a phase it says nothing; the next event brings the
      // real one.
      return !state.eventSinceCheck && isUpdateStatus(action.answer) && action.answer.phase !== ''
        ? withStatus(state, action.answer)
        : state;
    case 'check-failed':
      return withStatus(state, { phase: 'error', message: CHECK_FAILED_TEXT, version: '' });
    case 'restart-failed':
      return withStatus(state, { phase: 'error', message: RESTART_REFUSED_TEXT, version: action.version });
    case 'style-sync-started':
      return { ...state, styleSyncing: true };
    case 'style-sync-settled':
      return { ...state, styleSyncing: false, styleNote: action.note };
  }
}

export interface StatusLine {
  text: string;
  error: boolean;
}

export interface PanelView {
  checkEnabled: boolean;
  restartShown: boolean;
  /** null while there is no message to show */
  statusLine: StatusLine | null;
}

export function panelView(status: UpdateStatus, translate: (source: string) => string): PanelView {
  const text = status.message === '' ? '' : translate(status.message) + (status.version === '' ? '' : ` · ${status.version}`);
  return {
    checkEnabled: !isBusy(status),
    restartShown: status.phase === 'ready',
    statusLine: text === '' ? null : { text, error: status.phase === 'error' },
  };
}

// The note is written in the language of the moment it is set and stays so: it records what
// happened then, not a text to follow the language.
export function styleNoteFor(outcome: { synced: true; catalog: unknown } | { synced: false }, translate: (source: string) => string): string {
  if (outcome.synced) {
    const version = (outcome.catalog as { version?: unknown } | null)?.version;
    if (typeof version === 'number' || (typeof version === 'string' && version !== '')) {
      return `${translate(STYLES_SYNCED_TEXT)} ${version}`;
    }
  }
  return translate(STYLE_SYNC_FAILED_TEXT);
}

/** What the panel asks of the core; the page wires these to its commands and event. */
export interface UpdateCore {
  listen(handler: (payload: unknown) => void): Promise<() => void>;
  updateStatus(): Promise<unknown>;
  checkUpdates(): Promise<unknown>;
  restartToUpdate(): Promise<unknown>;
  syncStyles(): Promise<unknown>;
}

export interface UpdatePanel {
  state(): PanelState;
  subscribe(listener: () => void): () => void;
  /** Subscribes, then asks for the core's status; answers the unmount. */
  mount(): () => void;
  check(): void;
  restart(): void;
  syncStyles(): void;
}

/**
 * One instance per panel. A new mount starts from the initial state, as a new component would;
 * answers that belong to an earlier mount are dropped.
 */
export function createUpdatePanel(core: UpdateCore, translate: (source: string) => string): UpdatePanel {
  let current = INITIAL_PANEL;
  let generation = 0;
  const listeners = createListeners();
  const publish = (next: PanelState) => {
    if (next === current) return;
    current = next;
    listeners.notify();
  };
  // Binds the actions of one mount, so they reach only the state of that mount.
  const dispatcher = () => {
    const mine = generation;
    return (action: PanelAction) => {
      if (mine === generation) publish(panelReducer(current, action));
    };
  };

  return {
    state: () => current,
    subscribe: listeners.subscribe,
    mount() {
      generation++;
      publish(INITIAL_PANEL);
      const dispatch = dispatcher();
      let stop: (() => void) | undefined;
      let gone = false;
      const drop = (unlisten: () => void) => {
        try {
          unlisten();
        } catch {
          // Nothing is left to listen for either way.
        }
      };
      // The query goes out only once the subscription stands, so no status set in between is
      // missed; a failed subscription leaves the panel to its own commands.
      attempt(() => core.listen((payload) => dispatch({ kind: 'event', payload }))).then(
        (unlisten) => {
          if (gone) {
            drop(unlisten);
            return;
          }
          stop = unlisten;
          attempt(() => core.updateStatus()).then(
            (answer) => dispatch({ kind: 'status-answered', answer }),
            () => undefined,
          );
        },
        () => undefined,
      );
      return () => {
        gone = true;
        dispatch({ kind: 'unmounted' });
        if (stop) drop(stop);
      };
    },
    check() {
      if (isBusy(current.status) || current.unmounted) return;
      const dispatch = dispatcher();
      dispatch({ kind: 'check-started' });
      attempt(() => core.checkUpdates()).then(
        (answer) => dispatch({ kind: 'check-answered', answer }),
        () => dispatch({ kind: 'check-failed' }),
      );
    },
    restart() {
      const dispatch = dispatcher();
      // The version on screen at the click, not whatever a later event brings before the refusal.
      const version = current.status.version;
      attempt(() => core.restartToUpdate()).then(
        () => undefined,
        () => dispatch({ kind: 'restart-failed', version }),
      );
    },
    syncStyles() {
      if (current.styleSyncing || current.unmounted) return;
      const dispatch = dispatcher();
      dispatch({ kind: 'style-sync-started' });
      attempt(() => core.syncStyles()).then(
        (catalog) => dispatch({ kind: 'style-sync-settled', note: styleNoteFor({ synced: true, catalog }, translate) }),
        () => dispatch({ kind: 'style-sync-settled', note: styleNoteFor({ synced: false }, translate) }),
      );
    },
  };
}
