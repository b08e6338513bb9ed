// The listeners of a page store, as useSyncExternalStore wants them.
export interface Listeners {
  subscribe(listener: () => void): () => void;
  notify(): void;
}

export function createListeners(): Listeners {
  const listeners = new Set<() => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    // Over a copy: listeners added or removed while it runs count from the next change on.
    notify() {
      for (const listener of [...listeners]) listener();
    },
  };
}
