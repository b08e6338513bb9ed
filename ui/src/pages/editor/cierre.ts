export function sessionParam(search: string): string {
  return new URLSearchParams(search).get('session') ?? '';
}

export function windowTitle(region: { width: number; height: number }, translate: (text: string) => string): string {
  return `pavolkin · ${translate('Editor')} · ${region.width} × ${region.height}`;
}

export interface CloseOps {
  discard(sessionId: string): Promise<unknown>;
  destroy(): Promise<void>;
}

/**
 * Closing the editor: its session goes first, then the window. The id comes from the page's
 * address, not from the session's answer, so a window closed while loading, or after the
 * settings failed, still takes its capture with it (an unknown id changes nothing in the core).
 * Every later request while one is under way joins it.
 */
export function createCloser(sessionId: string, ops: CloseOps): () => Promise<void> {
  let closing: Promise<void> | null = null;
  return () => {
    closing ??= (async () => {
      if (sessionId !== '') {
        try {
          await ops.discard(sessionId);
        } catch (failure) {
          // The window still goes: a capture left behind is removed at a later start.
          console.error('editor: no se ha podido descartar la sesión', failure);
        }
      }
      try {
        await ops.destroy();
      } catch (failure) {
        // Let the next request try again rather than leave a window that cannot be closed.
        closing = null;
        console.error('editor: no se ha podido cerrar la ventana', failure);
      }
    })();
    return closing;
  };
}
