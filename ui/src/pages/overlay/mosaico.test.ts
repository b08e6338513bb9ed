import { describe, expect, it } from 'vitest';
import type { Anotacion } from '../../shared/types';
import { applyMosaics, mosaicBlockSize, mosaicStamps, type Pixels, roundHalfAway } from './mosaico';

// A picture whose pixel (x, y) is the colour `paint` gives, with alpha 0 so that every pixel the
// pixelation paints shows by its alpha of 255.
function picture(width: number, height: number, paint: (x: number, y: number) => [number, number, number]): Pixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) data.set([...paint(x, y), 0], (y * width + x) * 4);
  return { data, width, height };
}

const pixel = (img: Pixels, x: number, y: number) => Array.from(img.data.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 4));

const box = (kind: string, x1: number, y1: number, x2: number, y2: number): Anotacion => ({ kind, x1, y1, x2, y2, color: '#ef4444', text: '', size: 20 });

describe('numbers as the core rounds them', () => {
  it.each([
    [2.5, 3],
    [-2.5, -3],
    [-1.5, -2],
    [1.4999999, 1],
    [0.49999997, 0],
    [Number.NaN, 0],
  ])('round(%d) = %d', (v, r) => {
    expect(roundHalfAway(v)).toBe(r);
  });

  it.each([
    [1, 6],
    [47, 6],
    [48, 6],
    [56, 7],
    [100, 12],
    [327, 40],
    [2000, 40],
  ])('a box whose shorter side is %d has blocks of %d', (side, block) => {
    expect(mosaicBlockSize(side)).toBe(block);
  });
});

describe('pixelated boxes', () => {
  it('a 10×10 gradient gets four blocks from its top-left corner, each its truncated average', () => {
    const img = picture(10, 10, (x, y) => [7 * x, 11 * y, x * y]);
    applyMosaics(img, [box('mosaic_box', 0, 0, 1, 1)]);
    // Columns 0-5 and 6-9, rows 0-5 and 6-9. Red 7x averages 17.5 and 52.5, green 11y 27.5 and
    // 82.5; blue xy sums to 225/36, 450/24, 450/24 and 900/16.
    const blue = [
      [6, 18],
      [18, 56],
    ];
    for (let y = 0; y < 10; y++)
      for (let x = 0; x < 10; x++) {
        const bx = x < 6 ? 0 : 1;
        const by = y < 6 ? 0 : 1;
        expect(pixel(img, x, y)).toEqual([[17, 52][bx], [27, 82][by], blue[by][bx], 255]);
      }
  });

  it.each(['mosaic_box', 'blur'])('a %s running off the picture is cut at its last column and row', (kind) => {
    const img = picture(8, 6, (x, y) => [10 * x, 20 * y, 5]);
    const touched = new Uint8Array(8 * 6);
    // x 0.5..1.3 maps to 4..7 (10.4 kept to the last column), y 0.5..1 to 3..5.
    applyMosaics(img, [box(kind, 1.3, 1, 0.5, 0.5)], touched);
    for (let y = 0; y < 6; y++)
      for (let x = 0; x < 8; x++) {
        const inside = x >= 4 && y >= 3;
        expect(touched[y * 8 + x]).toBe(inside ? 1 : 0);
        expect(pixel(img, x, y)).toEqual(inside ? [55, 80, 5, 255] : [10 * x, 20 * y, 5, 0]);
      }
  });

  it('later annotations pixelate what earlier ones left', () => {
    const img = picture(12, 1, (x) => [12 * x, 0, 0]);
    // 0..5 averages to 30; 3..8 then averages 30, 30, 30, 72, 84, 96 to 57 (66 over the clean row).
    applyMosaics(img, [box('mosaic_box', 0, 0, 5 / 12, 0), box('mosaic_box', 3 / 12, 0, 8 / 12, 0)]);
    expect(Array.from({ length: 12 }, (_, x) => pixel(img, x, 0)[0])).toEqual([30, 30, 30, 57, 57, 57, 57, 57, 57, 108, 120, 132]);
  });

  it('a blur box, which hides data, gets blocks as large as its shorter side, 16 at least', () => {
    // 60 x 20 with a 20-pixel side: blocks at columns 0, 20 and 40. A 10 x 4 box: one block.
    const wide = picture(60, 20, (x) => [x, 0, 0]);
    applyMosaics(wide, [box('blur', 0, 0, 1, 1)]);
    expect([0, 19, 20, 39, 40, 59].map((x) => pixel(wide, x, 10)[0])).toEqual([9, 9, 29, 29, 49, 49]);
    const small = picture(10, 4, (x) => [x, 0, 0]);
    applyMosaics(small, [box('blur', 0, 0, 1, 1)]);
    expect(new Set(Array.from({ length: 10 }, (_, x) => pixel(small, x, 2)[0]))).toEqual(new Set([4]));
  });

  it('other kinds leave the pixels alone', () => {
    const img = picture(6, 6, (x, y) => [x, y, 1]);
    const before = Array.from(img.data);
    applyMosaics(img, [box('box', 0, 0, 1, 1), box('highlight', 0, 0, 1, 1), { ...box('brush', 0, 0, 1, 1), points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] }]);
    expect(Array.from(img.data)).toEqual(before);
  });
});

describe('pixelated strokes', () => {
  it.each<[string, { x: number; y: number }[], number | undefined, number, number, number, [number, number][]]>([
    [
      'stamps one step apart, and a zero-length segment its start',
      [{ x: 0.1, y: 0.5 }, { x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 }],
      20, 100, 50, 10,
      [[10, 25], [30, 25], [50, 25], [50, 25]],
    ],
    ['a diagonal rounded half up', [{ x: 0.1, y: 0.1 }, { x: 0.18, y: 0.07 }], 4, 100, 100, 2, [[10, 10], [14, 9], [18, 7]]],
    ['a point past the edge is kept to it, which maps one past the last pixel', [{ x: 0.9, y: 0.5 }, { x: 1.3, y: 0.5 }], 8, 100, 50, 4, [[90, 25], [98, 25]]],
    ['a size under 4 still steps by 4', [{ x: 0, y: 0 }, { x: 0.1, y: 0 }], 1, 100, 10, 2, [[0, 0], [4, 0], [8, 0]]],
    ['a size over 64 is capped', [{ x: 0, y: 0 }, { x: 1, y: 0 }], 100, 100, 10, 32, [[0, 0], [64, 0]]],
    ['no size takes the default stroke, 5 on 1800 pixels', [{ x: 0, y: 0 }, { x: 6 / 1800, y: 0 }], undefined, 1800, 10, 2, [[0, 0], [5, 0]]],
    ['one point draws nothing', [{ x: 0.5, y: 0.5 }], 20, 100, 100, 10, []],
  ])('%s', (_name, points, size, width, height, half, centres) => {
    expect(mosaicStamps(points, size, width, height)).toEqual({ half, centres: centres.map(([x, y]) => ({ x, y })) });
  });

  it('each stamp is a square kept on the picture with its own block grid', () => {
    const img = picture(8, 6, (x, y) => [10 * x, 20 * y, 0]);
    const touched = new Uint8Array(8 * 6);
    // Size 4: stamps 4 apart with half side 2, at (0, 0) and (4, 0); the first covers 0..2 × 0..2,
    // the second 2..6 × 0..2, over what the first left in column 2.
    applyMosaics(img, [{ ...box('mosaic', 0, 0, 0.5, 0), size: 4, points: [{ x: 0, y: 0 }, { x: 0.5, y: 0 }] }], touched);
    const rows = Array.from({ length: 6 }, (_, y) => Array.from({ length: 8 }, (_, x) => touched[y * 8 + x]).join(''));
    expect(rows).toEqual(['11111110', '11111110', '11111110', '00000000', '00000000', '00000000']);
    // First stamp: red 0..20 averages 10, green 0..40 averages 20. Second: red over 10, 30, 40,
    // 50, 60 per row is 190/5 = 38; green 20.
    expect(pixel(img, 0, 0)).toEqual([10, 20, 0, 255]);
    expect(pixel(img, 1, 2)).toEqual([10, 20, 0, 255]);
    expect(pixel(img, 2, 1)).toEqual([38, 20, 0, 255]);
    expect(pixel(img, 6, 2)).toEqual([38, 20, 0, 255]);
    expect(pixel(img, 7, 0)).toEqual([70, 0, 0, 0]);
  });
});
