import { describe, expect, it } from 'vitest';
import type { Anotacion } from '../../shared/types';
import {
  type Corner,
  arrowHead,
  eraseAt,
  eraserReach,
  resizeTextBox,
  rotationAngle,
  type TextBox,
  textAnnotation,
} from './dibujo';

describe('text editor', () => {
  it.each([
    ['straight up', { x: 0, y: -10 }, 0],
    ['right', { x: 10, y: 0 }, 90],
    ['down', { x: 0, y: 10 }, 180],
    ['left', { x: -10, y: 0 }, 270],
    ['up and a little right', { x: 1, y: -10 }, 6],
  ])('rotation pointing %s', (_name, pointer, angle) => {
    expect(rotationAngle({ x: 0, y: 0 }, pointer)).toBe(angle);
  });

  const start: TextBox = { left: 0, top: 0, width: 160, height: 52, rotation: 0 };

  it.each<[Corner, { x: number; y: number }, TextBox]>([
    ['se', { x: 40, y: 10 }, { left: 0, top: 0, width: 200, height: 62, rotation: 0 }],
    ['nw', { x: -40, y: -10 }, { left: -40, top: -10, width: 200, height: 62, rotation: 0 }],
    ['ne', { x: -100, y: 100 }, { left: 0, top: 4, width: 128, height: 48, rotation: 0 }],
  ])('unrotated %s corner moved by %o', (corner, delta, expected) => {
    expect(resizeTextBox(start, corner, delta)).toEqual(expected);
  });

  // Corners in page pixels of a box turned about its centre.
  const cornerOf = (b: TextBox, sx: number, sy: number) => {
    const a = (b.rotation * Math.PI) / 180;
    const hx = (sx * b.width) / 2;
    const hy = (sy * b.height) / 2;
    return {
      x: b.left + b.width / 2 + hx * Math.cos(a) - hy * Math.sin(a),
      y: b.top + b.height / 2 + hx * Math.sin(a) + hy * Math.cos(a),
    };
  };

  it.each<[number, Corner, { x: number; y: number }]>([
    [90, 'se', { x: -10, y: 40 }],
    [30, 'nw', { x: -25, y: 5 }],
    [-135, 'sw', { x: 60, y: -20 }],
  ])('turned %d°, the %s corner grows along the box axes and the opposite corner stays put', (rotation, corner, delta) => {
    const box = { ...start, rotation };
    const sx = corner.includes('e') ? 1 : -1;
    const sy = corner.includes('s') ? 1 : -1;
    const resized = resizeTextBox(box, corner, delta);
    const before = cornerOf(box, -sx, -sy);
    const after = cornerOf(resized, -sx, -sy);
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
    expect(resized.rotation).toBe(rotation);
    if (rotation === 90) expect([resized.width, resized.height]).toEqual([200, 62]);
  });

  it('commits geometry in selection fractions', () => {
    const sel = { x: 100, y: 100, width: 400, height: 200 };
    const box = { left: -100, top: 50, width: 200, height: 100, rotation: 15 };
    expect(textAnnotation({ x: 0.5, y: 0.25 }, box, sel, '  hola \n', '#22c55e', 30)).toEqual({
      kind: 'text',
      x1: 0.25,
      y1: 0.5,
      x2: 0.75,
      y2: 1,
      color: '#22c55e',
      text: 'hola',
      size: 30,
      rotation: 15,
    });
    expect(textAnnotation({ x: 0.5, y: 0.25 }, box, sel, ' \n\t ', '#22c55e', 30)).toBeNull();
  });
});

describe('eraser', () => {
  it.each([
    [6, 1920, 0.015],
    [20, 1000, 0.02],
    [6, 0, 6],
  ])('size %d on a %d-pixel picture reaches %d', (size, width, reach) => {
    expect(eraserReach(size, width)).toBeCloseTo(reach, 12);
  });

  const line: Anotacion = { kind: 'line', x1: 0.1, y1: 0.1, x2: 0.9, y2: 0.9 };
  const stroke: Anotacion = { kind: 'brush', x1: 0.1, y1: 0.1, x2: 0.5, y2: 0.5, points: [{ x: 0.5, y: 0.5 }, { x: 0.6, y: 0.2 }] };

  it.each([
    ['an end point', { x: 0.11, y: 0.1 }, [stroke]],
    ['the middle of a line, which counts only its ends, on a stroke point', { x: 0.5, y: 0.5 }, [line]],
    ['a stroke point', { x: 0.6, y: 0.21 }, [line]],
    ['nothing', { x: 0.3, y: 0.7 }, [line, stroke]],
  ])('erasing at %s', (_name, at, left) => {
    // The stroke's x1/y1 is not one of its points, so only its drawn points count.
    expect(eraseAt([line, stroke], at, 0.015)).toEqual(left);
  });
});

describe('arrowHead', () => {
  it.each([
    [{ x: 0, y: 500 }, { x: 1000, y: 500 }, 4, 22],
    [{ x: 500, y: 1000 }, { x: 500, y: 0 }, 10, 50],
  ])('from %o to %o with size %d has %d-unit strokes swept back ±π/7', (from, to, size, length) => {
    const heads = arrowHead(from, to, size);
    const back = { x: from.x - to.x, y: from.y - to.y };
    const backLength = Math.hypot(back.x, back.y);
    const sides = heads.map((head) => {
      const v = { x: head.x - to.x, y: head.y - to.y };
      const len = Math.hypot(v.x, v.y);
      expect(len).toBeCloseTo(length, 9);
      expect(Math.acos((v.x * back.x + v.y * back.y) / (len * backLength))).toBeCloseTo(Math.PI / 7, 9);
      return Math.sign(back.x * v.y - back.y * v.x);
    });
    expect(sides[0]).toBe(-sides[1]);
  });
});
