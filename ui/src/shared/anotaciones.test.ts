import { describe, expect, it } from 'vitest';
import {
  type AnnotationHistory,
  type AnnotationTool,
  clampToolSize,
  emptyHistory,
  type HistoryAction,
  historyReducer,
  remapAnnotations,
  visibleAnnotations,
} from './anotaciones';
import type { Anotacion } from './types';

const box = (x1: number, y1: number, x2: number, y2: number): Anotacion => ({
  kind: 'box',
  x1,
  y1,
  x2,
  y2,
  color: '#ef4444',
  text: '',
  size: 4,
});

describe('clampToolSize', () => {
  it.each<[AnnotationTool, number, number]>([
    ['shape', 0, 1],
    ['shape', 12.4, 12],
    ['shape', 13, 12],
    ['brush', 33, 32],
    ['brush', 2.5, 3],
    ['text', 11, 12],
    ['text', 73, 72],
    ['mosaic', 7, 8],
    ['mosaic', 64.6, 64],
    ['eraser', 5.4, 6],
    ['eraser', 20, 20],
  ])('%s %d → %d', (tool, value, expected) => {
    expect(clampToolSize(tool, value)).toBe(expected);
  });
});

describe('remapAnnotations', () => {
  it('keeps corners and stroke points at the same screen position', () => {
    const from = { x: 100, y: 100, width: 200, height: 100 };
    const to = { x: 150, y: 50, width: 100, height: 200 };
    const stroke: Anotacion = { ...box(0, 0, 1, 1), kind: 'brush', points: [{ x: 0.5, y: 0.5 }] };
    const [moved] = remapAnnotations([stroke], from, to);
    // (100,100) → (-0.5, 0.25); (300,200) → (1.5, 0.75); (200,150) → (0.5, 0.5)
    expect([moved.x1, moved.y1, moved.x2, moved.y2]).toEqual([-0.5, 0.25, 1.5, 0.75]);
    expect(moved.points).toEqual([{ x: 0.5, y: 0.5 }]);
    expect(moved.color).toBe('#ef4444');
  });

  it('gives no points to an annotation that had none', () => {
    const [moved] = remapAnnotations([box(0, 0, 1, 1)], { x: 0, y: 0, width: 10, height: 10 }, { x: 5, y: 5, width: 10, height: 10 });
    expect('points' in moved).toBe(false);
    expect(moved.x1).toBe(-0.5);
  });

  it.each([
    [{ x: 0, y: 0, width: 0, height: 10 }, { x: 0, y: 0, width: 10, height: 10 }],
    [{ x: 0, y: 0, width: 10, height: 10 }, { x: 0, y: 0, width: 10, height: -1 }],
  ])('leaves the list alone for a degenerate rectangle', (from, to) => {
    const list = [box(0.1, 0.2, 0.3, 0.4)];
    expect(remapAnnotations(list, from, to)).toBe(list);
  });
});

describe('visibleAnnotations', () => {
  it.each<[string, Anotacion, boolean]>([
    ['inside', box(0.2, 0.2, 0.4, 0.4), true],
    ['zero size click', box(0.5, 0.5, 0.5, 0.5), true],
    ['straddling the left edge', box(-0.5, 0.2, 0.1, 0.4), true],
    ['touching the right edge', box(1, 0.2, 1.3, 0.4), true],
    ['wholly left', box(-0.5, 0.2, -0.1, 0.4), false],
    ['wholly below', box(0.2, 1.1, 0.4, 1.6), false],
    ['overlapping x only', box(0.2, -0.9, 0.4, -0.1), false],
    ['stroke reaching in through a point', { ...box(-0.5, -0.5, -0.4, -0.4), points: [{ x: 0.5, y: 0.5 }] }, true],
  ])('%s', (_name, annotation, kept) => {
    expect(visibleAnnotations([annotation])).toEqual(kept ? [annotation] : []);
  });
});

describe('historyReducer', () => {
  const a = box(0, 0, 0.1, 0.1);
  const b = box(0.2, 0.2, 0.3, 0.3);
  const c = box(0.4, 0.4, 0.5, 0.5);
  const run = (actions: HistoryAction[], start: AnnotationHistory = emptyHistory) => actions.reduce(historyReducer, start);

  it.each<[string, HistoryAction[], AnnotationHistory]>([
    ['add pushes the old list', [{ type: 'add', annotation: a }, { type: 'add', annotation: b }], { past: [[], [a]], annotations: [a, b], future: [] }],
    ['undo moves the current list to the front of the future', [{ type: 'add', annotation: a }, { type: 'add', annotation: b }, { type: 'undo' }, { type: 'undo' }], { past: [], annotations: [], future: [[a], [a, b]] }],
    ['redo takes the first future list', [{ type: 'add', annotation: a }, { type: 'add', annotation: b }, { type: 'undo' }, { type: 'undo' }, { type: 'redo' }], { past: [[]], annotations: [a], future: [[a, b]] }],
    ['a new step clears the future', [{ type: 'add', annotation: a }, { type: 'undo' }, { type: 'add', annotation: c }], { past: [[]], annotations: [c], future: [] }],
    ['replace is one step', [{ type: 'add', annotation: a }, { type: 'add', annotation: b }, { type: 'replace', list: [b] }], { past: [[], [a], [a, b]], annotations: [b], future: [] }],
    ['clear is a replace with nothing', [{ type: 'add', annotation: a }, { type: 'replace', list: [] }, { type: 'undo' }], { past: [[]], annotations: [a], future: [[]] }],
    ['undo and redo with nothing to do change nothing', [{ type: 'undo' }, { type: 'redo' }], emptyHistory],
    ['reset forgets everything', [{ type: 'add', annotation: a }, { type: 'undo' }, { type: 'reset' }], emptyHistory],
  ])('%s', (_name, actions, expected) => {
    expect(run(actions)).toEqual(expected);
  });

  it('transform rewrites every step, so undo after a move lands in the new coordinates', () => {
    const from = { x: 0, y: 0, width: 100, height: 100 };
    const to = { x: 50, y: 0, width: 100, height: 100 };
    const moved = run([
      { type: 'add', annotation: a },
      { type: 'add', annotation: b },
      { type: 'undo' },
      { type: 'transform', fn: (list) => remapAnnotations(list, from, to) },
    ]);
    expect(moved.annotations[0].x1).toBeCloseTo(-0.5);
    expect(moved.past).toEqual([[]]);
    expect(moved.future[0][1].x1).toBeCloseTo(-0.3);
    const undone = historyReducer(moved, { type: 'undo' });
    expect(undone.annotations).toEqual([]);
    expect(historyReducer(undone, { type: 'redo' }).annotations[0].x1).toBeCloseTo(-0.5);
  });
});
