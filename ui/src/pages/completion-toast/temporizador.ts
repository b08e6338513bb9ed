import { globalTimers, type Timers } from '../secuencia';

export const TOAST_VISIBLE_MS = 4000;
// Matches the card's opacity transition, so the card is already gone when the core hides it.
export const TOAST_FADE_MS = 160;

export type ToastEnd = 'open' | 'dismiss';

export interface ToastTimerDeps {
  setLeaving(leaving: boolean): void;
  end(how: ToastEnd, sequence: number): void;
  timers?: Timers;
}

export interface ToastTimers {
  start(sequence: number, hovered: boolean): void;
  pointerEnter(): void;
  pointerLeave(): void;
  focusIn(): void;
  // Only for focus that leaves the card altogether.
  focusOut(): void;
  bodyClick(): void;
  closeClick(): void;
  stop(): void;
}

// The toast's life for one showing: it stays while the user is on it (pointer or keyboard), fades
// after four quiet seconds, and ends exactly once, by opening the results or by being dismissed.
export function createToastTimers({ setLeaving, end, timers = globalTimers }: ToastTimerDeps): ToastTimers {
  let sequence = 0;
  let hovered = false;
  let finished = false;
  let running: ReturnType<typeof setTimeout>[] = [];

  const clear = () => {
    for (const handle of running) timers.clear(handle);
    running = [];
  };
  const after = (ms: number, callback: () => void) => {
    const handle = timers.set(() => {
      running = running.filter((h) => h !== handle);
      callback();
    }, ms);
    running.push(handle);
  };
  const finish = (how: ToastEnd) => {
    if (finished) return;
    finished = true;
    clear();
    end(how, sequence);
  };
  const countdown = () => {
    clear();
    if (finished) return;
    setLeaving(false);
    after(TOAST_VISIBLE_MS, () => {
      setLeaving(true);
      after(TOAST_FADE_MS, () => finish('dismiss'));
    });
  };

  return {
    start(next, hoveredNow) {
      clear();
      sequence = next;
      finished = false;
      setLeaving(false);
      hovered = hoveredNow;
      if (!hovered) countdown();
    },
    pointerEnter() {
      hovered = true;
      clear();
      setLeaving(false);
    },
    pointerLeave() {
      hovered = false;
      countdown();
    },
    focusIn() {
      clear();
      setLeaving(false);
    },
    focusOut() {
      if (!hovered) countdown();
    },
    bodyClick: () => finish('open'),
    closeClick: () => finish('dismiss'),
    stop: clear,
  };
}
