import { describe, expect, it } from 'vitest';
import type { Anotacion } from '../../shared/types';
import { roundHalfAway } from './mosaico';
import { annotationsToSend, measureLineRatio, textSizeForCore } from './texto';

// The line height, in pixels, at which the core draws a text annotation of this `size` on a
// picture this wide (its arithmetic is in 32-bit floats).
const corePixelSize = (size: number, pictureWidth: number) => {
  const f = Math.fround;
  return Math.min(144, Math.max(10, roundHalfAway(f(f(f(size) * pictureWidth) / 1000))));
};

describe('text size sent to the core', () => {
  it.each([
    // name, page font size, scale, picture width, line ratio, size sent, line height drawn
    ['em-sized font', 24, 1, 650, 1, 36.923077, 24],
    ['usual line ratio', 24, 1, 650, 1.164, 42.978462, 28],
    ['double density', 24, 2, 1300, 1.164, 42.978462, 56],
    ['double density, odd picture width', 24, 2, 1301, 1, 36.894696, 48],
    ['fractional density', 30, 1.25, 2400, 1.362, 21.28125, 51],
    ['the narrowest picture', 12, 1, 2, 1.164, 6984, 14],
    // The core never draws below 10 pixels, so such a small line stays larger than the preview.
    ['below the core’s smallest size', 12, 0.5, 600, 1.164, 11.64, 10],
  ])('%s: %d px at scale %d on %d physical pixels, ratio %d → %d → %d px', (_name, font, scale, width, ratio, sent, drawn) => {
    const size = textSizeForCore(font, scale, width, ratio);
    expect(size).toBeCloseTo(sent, 5);
    expect(corePixelSize(size, width)).toBe(drawn);
  });

  const text = (x1: number, size?: number): Anotacion => ({
    kind: 'text',
    x1,
    y1: 0.2,
    x2: x1 + 0.3,
    y2: 0.4,
    color: '#22c55e',
    text: 'hola',
    ...(size === undefined ? {} : { size }),
    rotation: 10,
  });
  const frame: Anotacion = { kind: 'box', x1: 0.1, y1: 0.1, x2: 0.9, y2: 0.9, color: '#ef4444', text: '', size: 4 };
  const mosaic: Anotacion = { kind: 'mosaic', x1: 0.1, y1: 0.1, x2: 0.3, y2: 0.3, color: '#ef4444', text: '', size: 20, points: [{ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.3 }] };

  it('converts only the text annotations still in view, into new records', () => {
    const stored = [frame, text(0.1, 24), mosaic, text(1.2, 24), text(0.5)];
    const before = structuredClone(stored);
    const sent = annotationsToSend(stored, { scale: 1, pictureWidth: 650, lineRatio: 1 });

    expect(stored).toEqual(before);
    expect(sent.map((a) => a.kind)).toEqual(['box', 'text', 'mosaic', 'text']);
    expect(sent[0]).toBe(frame);
    expect(sent[2]).toBe(mosaic);
    // A text without a size is previewed at 24 px, so it is sent as 24 px.
    for (const i of [1, 3]) {
      expect(sent[i].size).toBeCloseTo(36.923077, 5);
      expect({ ...sent[i], size: undefined }).toEqual({ ...text(i === 1 ? 0.1 : 0.5), size: undefined });
    }
  });
});

describe('line ratio of the text font', () => {
  const context = (metrics: { fontBoundingBoxAscent?: number; fontBoundingBoxDescent?: number }) => {
    const ctx = {
      font: '',
      measured: [] as string[],
      measureText() {
        ctx.measured.push(ctx.font);
        return metrics;
      },
    };
    return ctx;
  };

  it('is measured in weight 600 of the core’s font list at 100 px', () => {
    const ctx = context({ fontBoundingBoxAscent: 106.9, fontBoundingBoxDescent: 29.3 });
    expect(measureLineRatio(() => ctx)).toBeCloseTo(1.362, 9);
    expect(ctx.measured).toEqual(['600 100px Segoe UI, Noto Sans, DejaVu Sans, Noto Sans CJK SC, sans-serif']);
  });

  it.each([
    ['no canvas', () => null],
    ['an engine without font metrics', () => context({})],
    ['zero metrics', () => context({ fontBoundingBoxAscent: 0, fontBoundingBoxDescent: 0 })],
    [
      'a canvas that throws',
      () => {
        throw new Error('no canvas here');
      },
    ],
  ])('falls back to 1.164 with %s', (_name, make) => {
    expect(measureLineRatio(make)).toBe(1.164);
  });
});
