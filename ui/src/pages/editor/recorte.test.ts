import { describe, expect, it } from 'vitest';
import { cropFromDrag, cropPixelSize, normalizeCrop, referenceSize } from './recorte';

const p = (x: number, y: number) => ({ x, y });

describe('a drag on the crop layer', () => {
  it('orders the corners and keeps them inside the picture', () => {
    expect(normalizeCrop(p(0.8, 1.3), p(-0.2, 0.4))).toEqual({ x1: 0, y1: 0.4, x2: 0.8, y2: 1 });
  });

  it.each<[string, [number, number], [number, number], boolean]>([
    ['a quarter of the picture', [0.25, 0.25], [0.75, 0.75], true],
    ['dragged from the bottom right', [0.75, 0.75], [0.25, 0.25], true],
    ['just under 1 % wide', [0.5, 0.2], [0.5099, 0.8], false],
    ['just over 1 % both ways', [0.5, 0.5], [0.5101, 0.5101], true],
    ['a click', [0.4, 0.4], [0.4, 0.4], false],
    ['just under 1 % high', [0.1, 0.3], [0.9, 0.3099], false],
    ['the whole picture', [0, 0], [1, 1], false],
    ['99.5 % both ways', [0, 0], [0.995, 0.995], false],
    ['past the edges both ways', [-0.5, -0.5], [1.5, 1.5], false],
    ['99.5 % wide but 99 % high', [0, 0], [0.995, 0.99], true],
    ['the full width of a band', [0, 0.3], [1, 0.6], true],
  ])('%s makes a crop: %s', (_name, [ax, ay], [bx, by], kept) => {
    const crop = cropFromDrag(p(ax, ay), p(bx, by));
    if (kept) expect(crop).toEqual(normalizeCrop(p(ax, ay), p(bx, by)));
    else expect(crop).toBeNull();
  });
});

describe('sizes in pixels', () => {
  const region = { x: 40, y: 10, width: 1000, height: 600 };

  it.each([
    ['a centred half', { x1: 0.25, y1: 0.25, x2: 0.75, y2: 0.75 }, { width: 500, height: 300 }],
    ['a sliver rounds up to 2', { x1: 0.5, y1: 0.5, x2: 0.5005, y2: 0.501 }, { width: 2, height: 2 }],
    ['rounding to the nearest', { x1: 0.1, y1: 0, x2: 0.3337, y2: 0.3335 }, { width: 234, height: 200 }],
  ])('%s of 1000 x 600', (_name, crop, size) => {
    expect(cropPixelSize(crop, region)).toEqual(size);
    expect(referenceSize(crop, region)).toEqual(size);
  });

  it('without a crop the reference is the region', () => {
    expect(referenceSize(null, region)).toEqual({ width: 1000, height: 600 });
  });
});
