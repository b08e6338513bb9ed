// Canvases for the frozen pictures, kept from one capture to the next. A full-screen canvas is
// megabytes of fresh memory; touching it anew on every capture costs more than drawing into it
// where page faults are slow, so a page draws each new picture into a canvas it already has.
// One kept between captures is enough: a page shows one picture at a time.

export interface CanvasPool {
  /** a canvas nobody else draws into or shows until it is given back */
  take(): HTMLCanvasElement;
  /** hands back a canvas no longer shown nor drawn into; anything else given is ignored */
  give(canvas: HTMLCanvasElement | null | undefined): void;
}

export function createCanvasPool(make: () => HTMLCanvasElement, keep = 1): CanvasPool {
  const free: HTMLCanvasElement[] = [];
  const lent = new Set<HTMLCanvasElement>();
  return {
    take() {
      const canvas = free.pop() ?? make();
      lent.add(canvas);
      return canvas;
    },
    give(canvas) {
      // Only a lent canvas comes back, and only once: a second give must not let two
      // pictures share one canvas.
      if (!canvas || !lent.delete(canvas)) return;
      if (free.length < keep) {
        free.push(canvas);
        return;
      }
      // Its pixels go now rather than whenever the collector finds the element: a full screen
      // of them per canvas.
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}

/** Draws an opaque picture over the whole canvas, resizing it only when the size changed. */
export function drawWhole(canvas: HTMLCanvasElement, picture: CanvasImageSource, width: number, height: number): void {
  // Assigning a size, even the same one, throws the canvas's pixels away and allocates anew.
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  // Colour sampling reads single pixels on every pointer move; a CPU-side canvas keeps that cheap.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('no 2d context');
  // The earlier picture must not show through wherever the new one is not opaque.
  ctx.globalCompositeOperation = 'copy';
  ctx.drawImage(picture, 0, 0);
  ctx.globalCompositeOperation = 'source-over';
}

/**
 * Gives the pool a canvas of this size whose memory has been touched once, so that the first
 * capture after start draws into memory that is already there.
 */
export function warmCanvas(pool: CanvasPool, width: number, height: number): void {
  if (!(width > 0 && height > 0)) return;
  const canvas = pool.take();
  try {
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx?.fillRect(0, 0, width, height);
  } finally {
    pool.give(canvas);
  }
}
