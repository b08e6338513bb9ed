// How the two notification popups learn which showing they belong to. The core numbers every
// showing; the number reaches the page by event or by the page asking, in either order, and the
// page answers with it so that the core can ignore requests from a showing that is already over.

export function isSequence(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

// A late answer for an earlier showing must never take the page back to it.
export function nextSequence(current: number, value: unknown): number {
  return isSequence(value) ? Math.max(current, value) : current;
}

export interface AcceptDeps {
  mounted(): boolean;
  settingsLanguage(): Promise<string>;
  setLanguage(language: string): void;
  // What the showing says besides its number, for a popup whose showings differ.
  details?(sequence: number): Promise<unknown>;
  commit(sequence: number, details?: unknown): void;
}

// The language and the showing's details are settled before the sequence is committed, so the
// popup's first frame already speaks the user's language and says what this showing is about;
// without settings it shows in the language it already has, without details as a plain showing.
export async function acceptSequence(value: unknown, deps: AcceptDeps): Promise<void> {
  if (!deps.mounted() || !isSequence(value)) return;
  try {
    deps.setLanguage(await deps.settingsLanguage());
  } catch {
    // The popup still has to appear and report back; only its language stays as it was.
  }
  let details: unknown = null;
  if (deps.details) {
    try {
      details = await deps.details(value);
    } catch {
      // Shown as a plain showing rather than not at all.
    }
  }
  if (deps.mounted()) deps.commit(value, details);
}

export interface Frames {
  request(callback: () => void): number;
  cancel(handle: number): void;
  hidden(): boolean;
}

const browserFrames: Frames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  hidden: () => document.visibilityState === 'hidden',
};

// Two frames let a page on screen lay out and paint before the core places or shows the window,
// so it never flashes stale or unstyled content. A page whose window is hidden gets no frames at
// all from the engine until the window is shown, and only the core shows it: waiting there would
// wait forever, and there is nothing on screen to flash, so it runs at once.
// Returns the cancel for a page that moves on early.
export function afterTwoFrames(run: () => void, frames: Frames = browserFrames): () => void {
  if (frames.hidden()) {
    run();
    return () => undefined;
  }
  let handle = frames.request(() => {
    handle = frames.request(() => {
      handle = 0;
      run();
    });
  });
  return () => {
    if (handle !== 0) frames.cancel(handle);
    handle = 0;
  };
}

// A showing is presented once its content is painted. Returns the cancel for a showing left early.
export function presentAfterTwoFrames(
  sequence: number,
  present: (sequence: number) => void,
  frames: Frames = browserFrames,
): () => void {
  return afterTwoFrames(() => present(sequence), frames);
}

export interface Timers {
  set(callback: () => void, ms: number): ReturnType<typeof setTimeout>;
  clear(handle: ReturnType<typeof setTimeout>): void;
}

// Looked up at call time so that tests can swap the clock underneath.
export const globalTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle),
};

// Failures of the popup commands have nowhere to go: the core already reports its own side, and
// a popup that could not report simply stays until the next showing.
export function quietly(promise: Promise<unknown>): void {
  promise.then(
    () => undefined,
    () => undefined,
  );
}
