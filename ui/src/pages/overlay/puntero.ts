import { useSyncExternalStore } from 'react';

export interface PointerState {
  x: number;
  y: number;
  /** the colour under the pointer, "#rrggbb" */
  colour: string;
}

// Pointer moves are the page's busiest input; keeping them out of the page component's state
// means only what is drawn at the pointer renders again on each move.
export function createPointerStore() {
  let state: PointerState = { x: 0, y: 0, colour: '#000000' };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(next: Partial<PointerState>) {
      state = { ...state, ...next };
      for (const listener of listeners) listener();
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
