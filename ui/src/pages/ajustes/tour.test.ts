import { describe, expect, it } from 'vitest';
import { tourKey, tourStops } from './tour';

describe('tourKey', () => {
  const last = tourStops.length - 1;
  it.each([
    { key: 'ArrowRight', index: 0, out: { kind: 'go', index: 1 } },
    { key: 'ArrowRight', index: last, out: { kind: 'go', index: last } },
    { key: 'ArrowLeft', index: 3, out: { kind: 'go', index: 2 } },
    { key: 'ArrowLeft', index: 0, out: { kind: 'go', index: 0 } },
    { key: 'Escape', index: 2, out: { kind: 'close' } },
    { key: 'Enter', index: 2, out: null },
  ])('$key at stop $index', ({ key, index, out }) => {
    expect(tourKey(key, index, tourStops.length)).toEqual(out);
  });
});
