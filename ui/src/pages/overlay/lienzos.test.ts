import { describe, expect, it } from 'vitest';
import { createCanvasPool, drawWhole, warmCanvas } from './lienzos';

// Stand-ins: the pool only hands objects around, and drawWhole only talks to the canvas's
// size and context.
function fakeCanvas(id: number) {
  return { id } as unknown as HTMLCanvasElement;
}

describe('createCanvasPool', () => {
  it('hands a given-back canvas out again instead of making one', () => {
    let made = 0;
    const pool = createCanvasPool(() => fakeCanvas(++made));
    const first = pool.take();
    pool.give(first);
    expect(pool.take()).toBe(first);
    expect(made).toBe(1);
  });

  it('never lends one canvas twice at once, whatever is given back', () => {
    let made = 0;
    const pool = createCanvasPool(() => fakeCanvas(++made));
    const a = pool.take();
    pool.give(a);
    pool.give(a); // given twice
    pool.give(fakeCanvas(99)); // never lent
    pool.give(null);
    const x = pool.take();
    const y = pool.take();
    expect(x).toBe(a);
    expect(y).not.toBe(a);
    expect((y as unknown as { id: number }).id).toBe(2);
  });

  it('keeps one canvas between captures and lets go of the pixels of any other at once', () => {
    let made = 0;
    const pool = createCanvasPool(() => Object.assign(fakeCanvas(++made), { width: 1920, height: 1080 }));
    const a = pool.take();
    const b = pool.take();
    pool.give(a);
    pool.give(b);
    expect([a.width, a.height]).toEqual([1920, 1080]);
    expect([b.width, b.height]).toEqual([0, 0]);
    expect(pool.take()).toBe(a);
    expect(pool.take()).not.toBe(b);
  });
});

describe('drawWhole', () => {
  function recordingCanvas(width: number, height: number) {
    const log: string[] = [];
    let w = width;
    let h = height;
    const ctx = {
      globalCompositeOperation: 'source-over',
      drawImage() {
        log.push(`draw ${this.globalCompositeOperation}`);
      },
    };
    const canvas = {
      get width() {
        return w;
      },
      set width(v: number) {
        log.push(`width ${v}`);
        w = v;
      },
      get height() {
        return h;
      },
      set height(v: number) {
        log.push(`height ${v}`);
        h = v;
      },
      getContext: () => ctx,
    } as unknown as HTMLCanvasElement;
    return { canvas, ctx, log };
  }

  it('keeps the canvas (and its memory) when the size is unchanged, replacing every pixel', () => {
    const { canvas, ctx, log } = recordingCanvas(1920, 1080);
    drawWhole(canvas, {} as CanvasImageSource, 1920, 1080);
    expect(log).toEqual(['draw copy']);
    expect(ctx.globalCompositeOperation).toBe('source-over');
  });

  it('resizes only the dimension that changed', () => {
    const { canvas, log } = recordingCanvas(1920, 1080);
    drawWhole(canvas, {} as CanvasImageSource, 2560, 1080);
    expect(log).toEqual(['width 2560', 'draw copy']);
  });
});

describe('warmCanvas', () => {
  it('leaves a canvas of the size, touched once, for the next picture to take', () => {
    const fills: number[][] = [];
    const made: HTMLCanvasElement[] = [];
    const pool = createCanvasPool(() => {
      const canvas = { width: 300, height: 150, getContext: () => ({ fillRect: (...a: number[]) => fills.push(a) }) };
      made.push(canvas as unknown as HTMLCanvasElement);
      return canvas as unknown as HTMLCanvasElement;
    });
    warmCanvas(pool, 1920, 1080);
    const next = pool.take();
    expect(next).toBe(made[0]);
    expect([next.width, next.height]).toEqual([1920, 1080]);
    expect(fills).toEqual([[0, 0, 1920, 1080]]);
  });

  it('makes nothing for a page that has no size yet', () => {
    let made = 0;
    const pool = createCanvasPool(() => {
      made++;
      return {} as HTMLCanvasElement;
    });
    warmCanvas(pool, 0, 1080);
    expect(made).toBe(0);
  });
});
