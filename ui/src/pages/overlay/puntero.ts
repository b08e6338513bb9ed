import { useSyncExternalStore } from 'react';

export interface PointerState {
  x: number;
  y: number;
  /** the colour under the pointer, "#rrggbb" */
  colour: string;
  /** the pointer is over this page; every monitor has its own page, and only one holds the pointer */
  known: boolean;
}

// What the page has learnt about where the pointer is: a fresh payload knows nothing (the pointer
// may be on another monitor's page), a pointer event on the page places it here, and leaving the
// page takes it away again.
export type PresenceEvent = 'payload' | 'pointer' | 'leave';

export function pointerPresence(_known: boolean, event: PresenceEvent): boolean {
  return event === 'pointer';
}

// A leave reported by a `mouseout` whose related target is another element of the page is only a
// move between elements; only one with no related target leaves the window.
export function leavesPage(type: string, relatedTarget: unknown): boolean {
  if (type === 'pointerleave' || type === 'mouseleave') return true;
  return type === 'mouseout' && relatedTarget == null;
}

export interface MagnifierInput {
  pointerKnown: boolean;
  showMagnifier: boolean;
  fullScreen: boolean;
  /** the selection has both sides of at least the real-selection minimum */
  realSelection: boolean;
  /** a drawing drag runs (not a move or a resize of the selection) */
  drawing: boolean;
}

// The magnifier and its hairlines follow the pointer, so a page that does not hold the pointer
// would show them at a stale place.
export function magnifierShown({ pointerKnown, showMagnifier, fullScreen, realSelection, drawing }: MagnifierInput): boolean {
  return pointerKnown && showMagnifier && !fullScreen && (!realSelection || drawing);
}

// Pointer moves are the page's busiest input; keeping them out of the page component's state
// means only what is drawn at the pointer renders again on each move.
export function createPointerStore() {
  let state: PointerState = { x: 0, y: 0, colour: '#000000', known: false };
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const listener of listeners) listener();
  };
  return {
    get: () => state,
    set(next: Partial<PointerState>) {
      state = { ...state, ...next };
      notify();
    },
    /** Applies a presence event; listeners hear of it only when it changes what is known. */
    presence(event: PresenceEvent) {
      const known = pointerPresence(state.known, event);
      if (known === state.known) return;
      state = { ...state, known };
      notify();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export type PointerStore = ReturnType<typeof createPointerStore>;

export function usePointer(store: PointerStore): PointerState {
  return useSyncExternalStore(store.subscribe, store.get);
}
