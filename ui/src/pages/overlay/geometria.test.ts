import { describe, expect, it } from 'vitest';
import type { MonitorInfo, Rect } from '../../shared/types';
import {
  candidateAt,
  capturedArea,
  type Handle,
  isReal,
  lastRegionOnMonitor,
  moveRect,
  nudgeRect,
  resizeRect,
  scaleOf,
  toDesktopRegion,
  unionWithPoint,
  windowCandidates,
} from './geometria';

// A second monitor to the right of a 1920-wide primary, at 150 %: 2880 physical pixels over a
// 1920-pixel page.
const monitor: MonitorInfo = { id: 1, label: 'B', x: 1920, y: 0, width: 2880, height: 1620, scale: 1.5, isPrimary: false };
const page = { width: 1920, height: 1080 };
const W = 1.5;

describe('scale and region conversion', () => {
  it.each([
    [null, 1920, 1],
    [2880, 1920, 1.5],
    [1920, 0, 1920],
  ])('scaleOf(%s, %d) = %d', (canvas, inner, expected) => {
    expect(scaleOf(canvas, inner)).toBe(expected);
  });

  it.each<[Rect, Rect]>([
    [{ x: 10, y: 20, width: 100, height: 50 }, { x: 1935, y: 30, width: 150, height: 75 }],
    [{ x: 0.3, y: 0.3, width: 0.9, height: 1 }, { x: 1920, y: 0, width: 2, height: 2 }],
    [{ x: 1.5, y: 2.5, width: 3.3, height: 3.7 }, { x: 1922, y: 4, width: 5, height: 6 }],
  ])('%o → %o', (selection, region) => {
    expect(toDesktopRegion(selection, monitor, W)).toEqual(region);
  });

  // The picture the core cuts: the region's own rounding, clipped where the monitor's picture ends.
  it.each<[string, Rect, number, Rect | null]>([
    ['inside', { x: 10, y: 20, width: 100, height: 50 }, 1.5, { x: 15, y: 30, width: 150, height: 75 }],
    ['a tiny selection still two pixels', { x: 0.3, y: 0.3, width: 0.9, height: 1 }, 1.5, { x: 0, y: 0, width: 2, height: 2 }],
    ['rounded wholly past the right and bottom edges', { x: 1919.6, y: 1079.6, width: 0.9, height: 0.9 }, 1, null],
    ['half a pixel past the right edge', { x: 1880.5, y: 0, width: 39.5, height: 10 }, 1, { x: 1881, y: 0, width: 39, height: 10 }],
    ['the whole page at 150 %', { x: 0, y: 0, width: 1920, height: 1080 }, 1.5, { x: 0, y: 0, width: 2880, height: 1620 }],
  ])('captured area, %s', (_name, selection, scale, area) => {
    expect(capturedArea(selection, scale, { width: 1920 * scale, height: 1080 * scale })).toEqual(area);
  });
});

describe('window candidates', () => {
  const windows = [
    { title: 'top', rect: { x: 2020, y: 150, width: 300, height: 300 } },
    { title: 'thin', rect: { x: 2020, y: 150, width: 12, height: 600 } },
    { title: 'other monitor', rect: { x: 100, y: 100, width: 800, height: 600 } },
    { title: 'straddling', rect: { x: 1800, y: 0, width: 600, height: 900 } },
    { title: 'under', rect: { x: 1920, y: 0, width: 1500, height: 1500 } },
  ];
  const candidates = windowCandidates(windows, monitor, W, page);

  it('keeps frames larger than 8 page pixels that overlap the page, in Z order', () => {
    expect(candidates.map((c) => c.title)).toEqual(['top', 'straddling', 'under']);
    expect(candidates[0].rect).toEqual({ x: 200 / 3, y: 100, width: 200, height: 200 });
    expect(candidates[1].rect.x).toBe(-80);
  });

  it('drops a frame of exactly 8 page pixels', () => {
    expect(windowCandidates([{ title: '', rect: { x: 1920, y: 0, width: 12, height: 100 } }], monitor, W, page)).toEqual([]);
  });

  it.each([
    [{ x: 100, y: 150 }, 'top'],
    [{ x: 200 / 3, y: 100 }, 'top'],
    [{ x: 200 / 3 + 200, y: 150 }, 'straddling'],
    [{ x: 500, y: 500 }, 'under'],
    [{ x: 1000, y: 1000 }, null],
  ])('the candidate at %o is %s', (point, title) => {
    expect(candidateAt(candidates, point)?.title ?? null).toBe(title);
  });
});

describe('last region', () => {
  it.each<[string, Rect | null, Rect | null]>([
    ['centred on this monitor', { x: 2000, y: 30, width: 300, height: 150 }, { x: 80 / 1.5, y: 20, width: 200, height: 100 }],
    ['mostly on the other monitor', { x: 1000, y: 0, width: 1200, height: 100 }, null],
    ['centre on the left edge counts', { x: 1900, y: 0, width: 41, height: 10 }, { x: -20 / 1.5, y: 0, width: 41 / 1.5, height: 10 / 1.5 }],
    ['centre on the right edge does not', { x: 4790, y: 0, width: 20, height: 10 }, null],
    ['none kept', null, null],
  ])('%s', (_name, last, expected) => {
    expect(lastRegionOnMonitor(last, monitor, W)).toEqual(expected);
  });
});

describe('selection edits', () => {
  const sel = { x: 100, y: 100, width: 200, height: 100 };

  it.each([
    [{ x: 0, y: 0, width: 4, height: 4 }, true],
    [{ x: 0, y: 0, width: 3.9, height: 100 }, false],
    [{ x: 0, y: 0, width: 100, height: 3 }, false],
    [null, false],
  ])('isReal(%o) = %s', (rect, real) => {
    expect(isReal(rect)).toBe(real);
  });

  it.each([
    [{ x: 50, y: 150 }, { x: 50, y: 100, width: 250, height: 100 }],
    [{ x: 2500, y: -40 }, { x: 100, y: 0, width: 1820, height: 200 }],
  ])('a press outside at %o grows it to %o', (point, grown) => {
    expect(unionWithPoint(sel, point, page)).toEqual(grown);
  });

  it.each([
    [{ x: 160, y: 130 }, { x: 110, y: 110 }],
    [{ x: -500, y: 130 }, { x: 0, y: 110 }],
    [{ x: 5000, y: 5000 }, { x: 1720, y: 980 }],
  ])('moving with the pointer at %o gives the corner %o', (pointer, corner) => {
    expect(moveRect(sel, { x: 50, y: 20 }, pointer, page)).toEqual({ ...sel, ...corner });
  });

  it.each<[Handle, { x: number; y: number }, Rect]>([
    ['e', { x: 400, y: 999 }, { x: 100, y: 100, width: 300, height: 100 }],
    ['n', { x: 999, y: 50 }, { x: 100, y: 50, width: 200, height: 150 }],
    ['se', { x: 150, y: 120 }, { x: 100, y: 100, width: 50, height: 20 }],
    ['w', { x: 350, y: 0 }, { x: 300, y: 100, width: 50, height: 100 }],
    ['nw', { x: 320, y: 260 }, { x: 300, y: 200, width: 20, height: 60 }],
  ])('handle %s dragged to %o', (handle, pointer, expected) => {
    expect(resizeRect(sel, handle, pointer)).toEqual(expected);
  });

  it.each([
    ['ArrowLeft', 1, false, { ...sel, x: 99 }],
    ['ArrowDown', 10, false, { ...sel, y: 110 }],
    ['ArrowUp', 10, false, { ...sel, y: 90 }],
    ['ArrowRight', 10, true, { ...sel, width: 210 }],
    ['ArrowUp', 10, true, { ...sel, height: 90 }],
  ] as const)('%s by %d (resize %s)', (arrow, step, resize, expected) => {
    expect(nudgeRect(sel, arrow, step, resize, page)).toEqual(expected);
  });

  it('never shrinks below 2 or moves off the page', () => {
    expect(nudgeRect({ x: 0, y: 0, width: 3, height: 3 }, 'ArrowLeft', 10, true, page).width).toBe(2);
    expect(nudgeRect({ x: 0, y: 0, width: 3, height: 3 }, 'ArrowLeft', 10, false, page).x).toBe(0);
  });
});
