import type { KeyInput } from './teclado';

// What the user does on the capture, as the page receives it: the press and release the core's
// curtain caught before the page was on the screen, and keys, typed there (kept by the core while
// it held the keyboard) or here. Points are in the monitor's physical pixels.
export type PageInput =
  | { kind: 'press'; x: number; y: number }
  | { kind: 'release'; x: number; y: number }
  | ({ kind: 'key' } & KeyInput);

export interface InputHooks {
  /** the page has its picture and can act */
  ready(): boolean;
  /** a press of the primary button whose release the page has not seen yet */
  pressOpen(): boolean;
  act(input: PageInput): void;
  /** runs `fn` after `ms`; answers what cancels it */
  schedule(fn: () => void, ms: number): () => void;
}

export interface InputQueue {
  /** acts on `input` now, or keeps it until what came before it has acted */
  push(input: PageInput): void;
  /** to be called when the page becomes ready or a press ends */
  pump(): void;
  /** the capture ended: nothing kept acts any more */
  clear(): void;
}

// A key that comes while the button is down waits for its release at most this long, then acts on
// the selection as it stands (the user may really be pressing it mid-drag).
export const RELEASE_WAIT_MS = 2000;

// Input acts in the order the user gave it. Nothing acts before the page has its picture. The web
// view hands keys to the page apart from the pointer's events, and on a busy machine ahead of
// them: a key that comes while a press is open waits for the release that came before it, since
// the selection it acts on is the one the user let go of.
export function createInputQueue(hooks: InputHooks, waitMs = RELEASE_WAIT_MS): InputQueue {
  const kept: PageInput[] = [];
  let cancelWait: (() => void) | null = null;
  let waitedOut = false;

  const stopWaiting = () => {
    cancelWait?.();
    cancelWait = null;
  };

  const pump = () => {
    while (kept.length > 0 && hooks.ready()) {
      const head = kept[0];
      if (head.kind === 'key' && hooks.pressOpen() && !waitedOut) {
        // The release already kept behind it (a key typed on the curtain with the button down)
        // is the one it waits for.
        const release = kept.findIndex((i) => i.kind === 'release');
        if (release > 0) {
          hooks.act(kept.splice(release, 1)[0]);
          continue;
        }
        cancelWait ??= hooks.schedule(() => {
          cancelWait = null;
          waitedOut = true;
          pump();
        }, waitMs);
        return;
      }
      kept.shift();
      hooks.act(head);
    }
    if (!hooks.pressOpen()) {
      stopWaiting();
      waitedOut = false;
    }
  };

  return {
    push(input) {
      kept.push(input);
      pump();
    },
    pump,
    clear() {
      kept.length = 0;
      stopWaiting();
      waitedOut = false;
    },
  };
}
