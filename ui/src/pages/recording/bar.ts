import { attempt, errorText } from '../../shared/errors';
import type { RecordingAction, RecordingStatus } from '../../shared/types';
import { globalTimers, type Timers } from '../secuencia';

export const POLL_MS = 250;
export const BAR_WIDTH = 520;
export const BAR_HEIGHT = 88;
export const BAR_HEIGHT_WITH_ERROR = 136;

export interface BarState {
  /** the last status read; null before the first answer and while there is no session */
  status: RecordingStatus | null;
  systemAudio: boolean;
  microphone: boolean;
  busy: boolean;
  /** the text of the last failed command or status read; only the next action clears it */
  localError: string | null;
}

export const INITIAL_BAR: BarState = {
  status: null,
  systemAudio: true,
  microphone: false,
  busy: false,
  localError: null,
};

export type BarAction = 'start' | RecordingAction | 'saveAs' | 'openFolder';

export function shownError(state: BarState): string | null {
  return state.localError ?? state.status?.error ?? null;
}

// Whole seconds, minutes unbounded: an hour and a quarter reads 75:00, not 1:15:00.
export function formatElapsed(elapsedMs: number): string {
  const seconds = Number.isFinite(elapsedMs) && elapsedMs > 0 ? Math.trunc(elapsedMs / 1000) : 0;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.trunc(seconds / 60))}:${pad(seconds % 60)}`;
}

export function isFinished(status: RecordingStatus | null): boolean {
  return status?.phase === 'saved' || status?.phase === 'saveFailed';
}

export function isWaiting(status: RecordingStatus | null): boolean {
  return status === null || status.phase === 'starting' || status.phase === 'finalizing' || status.phase === 'saving';
}

export type ControlRow =
  | { kind: 'sources'; canStart: boolean }
  | { kind: 'countdown'; countdown: number }
  | { kind: 'running'; paused: boolean; elapsed: string }
  | { kind: 'waiting'; text: string }
  | { kind: 'result'; text: string; path: string | null; saveAs: boolean; openFolder: boolean }
  | { kind: 'empty' };

export function controlRow(status: RecordingStatus | null): ControlRow {
  switch (status?.phase) {
    case 'preparing':
      return { kind: 'sources', canStart: true };
    case 'countdown':
      return { kind: 'countdown', countdown: status.countdown };
    case 'recording':
    case 'paused':
      return { kind: 'running', paused: status.phase === 'paused', elapsed: formatElapsed(status.elapsedMs) };
    case 'finalizing':
    case 'saving':
      return { kind: 'waiting', text: 'Guardando grabación…' };
    case 'saved':
    case 'saveFailed':
      return {
        kind: 'result',
        text: status.phase === 'saved' ? 'Grabación guardada' : 'Grabación pendiente de guardar',
        path: status.path,
        saveAs: status.phase === 'saveFailed',
        openFolder: status.path !== null && status.path !== '',
      };
    case 'cancelled':
      return { kind: 'empty' };
    default:
      // No session yet, `starting`, or a phase this page does not know: wait for the next read.
      return { kind: 'waiting', text: 'Preparando grabación…' };
  }
}

export interface CloseButton {
  label: string;
  disabled: boolean;
}

export function closeButton(state: BarState): CloseButton {
  return {
    label: isFinished(state.status) ? 'Cerrar' : 'Cancelar grabación',
    disabled: state.busy || isWaiting(state.status),
  };
}

export function headerSize(status: RecordingStatus | null): string | null {
  return status === null ? null : `${status.width} × ${status.height} · MP4`;
}

export interface BarDeps {
  status(): Promise<RecordingStatus | null>;
  start(id: string, systemAudio: boolean, microphone: boolean): Promise<unknown>;
  control(id: string, action: RecordingAction): Promise<unknown>;
  saveAs(id: string): Promise<unknown>;
  reveal(path: string): Promise<unknown>;
  settingsLanguage(): Promise<string>;
  setLanguage(language: string): void;
  setSize(width: number, height: number): Promise<unknown>;
  closeWindow(): Promise<unknown>;
  show(state: BarState): void;
  timers?: Timers;
}

export interface RecordingBar {
  state(): BarState;
  /**
   * Reads the settings and starts polling; answers that arrive after `stop` change nothing.
   * A stopped bar may be started again (a component mounted twice).
   */
  start(): void;
  stop(): void;
  toggleSystemAudio(): void;
  toggleMicrophone(): void;
  run(action: BarAction): Promise<void>;
  /** The header's close button: closes a finished bar, cancels any other. */
  close(): Promise<void>;
}

export function createRecordingBar(deps: BarDeps): RecordingBar {
  const timers = deps.timers ?? globalTimers;
  let state = INITIAL_BAR;
  let mounted = false;
  let generations = 0;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  // Kept apart from `busy`: a second click can land before the page has drawn the disabled buttons.
  let inFlight = false;
  // The window opens at the height without an error.
  let sizedForError = false;

  // A bar that cannot resize still works; its panel then scrolls within the space it has.
  const setSize = (height: number) => {
    attempt(() => deps.setSize(BAR_WIDTH, height)).catch(() => undefined);
  };

  // The core shrinks the bar whenever its own status carries no error, which would cut off an
  // error only this page knows about; so while one shows, every status read sizes the bar again.
  const fit = (afterRead: boolean) => {
    const withError = shownError(state) !== null;
    if (withError !== sizedForError || (afterRead && withError)) {
      sizedForError = withError;
      setSize(withError ? BAR_HEIGHT_WITH_ERROR : BAR_HEIGHT);
    }
  };

  const update = (change: Partial<BarState>, afterRead = false) => {
    if (!mounted) return;
    state = { ...state, ...change };
    deps.show(state);
    fit(afterRead);
  };

  const readStatus = () => attempt(deps.status);

  // Each start owns its polling chain; a chain left over from before a stop ends at its next step.
  const poll = (generation: number) => {
    pollTimer = null;
    const current = () => mounted && generation === generations;
    readStatus()
      .then(
        (status) => {
          if (current()) update({ status }, true);
        },
        (error) => {
          if (current()) update({ localError: errorText(error) }, true);
        },
      )
      .finally(() => {
        if (current()) pollTimer = timers.set(() => poll(generation), POLL_MS);
      });
  };

  const command = (action: BarAction): (() => Promise<unknown>) | null => {
    const status = state.status;
    if (status === null) return null;
    switch (action) {
      case 'start': {
        const { systemAudio, microphone } = state;
        return () => deps.start(status.id, systemAudio, microphone);
      }
      case 'saveAs':
        return () => deps.saveAs(status.id);
      case 'openFolder': {
        const path = status.path;
        return path ? () => deps.reveal(path) : null;
      }
      default:
        return () => deps.control(status.id, action);
    }
  };

  const run = async (action: BarAction) => {
    if (inFlight || !mounted) return;
    const call = command(action);
    if (call === null) return;
    inFlight = true;
    update({ busy: true, localError: null });
    try {
      await call();
      const status = await readStatus();
      update({ status }, true);
    } catch (error) {
      update({ localError: errorText(error) });
    } finally {
      inFlight = false;
      update({ busy: false });
    }
  };

  return {
    state: () => state,
    start() {
      if (mounted) return;
      mounted = true;
      deps.show(state);
      attempt(deps.settingsLanguage).then(
        (language) => {
          if (mounted) deps.setLanguage(language);
        },
        () => undefined,
      );
      poll(++generations);
    },
    stop() {
      mounted = false;
      if (pollTimer !== null) timers.clear(pollTimer);
      pollTimer = null;
    },
    toggleSystemAudio() {
      update({ systemAudio: !state.systemAudio });
    },
    toggleMicrophone() {
      update({ microphone: !state.microphone });
    },
    run,
    async close() {
      if (closeButton(state).disabled) return;
      if (!isFinished(state.status)) return run('cancel');
      try {
        await deps.closeWindow();
      } catch (error) {
        update({ localError: errorText(error) });
      }
    },
  };
}
