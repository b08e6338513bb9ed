import { describe, expect, it } from 'vitest';
import type { Anotacion, Recorte } from '../../shared/types';
import {
  annotationsForFile,
  BOX_STROKE,
  coverBlocks,
  FALLBACK_FONT_BOX,
  fileMarks,
  type FontBox,
  inkWidth,
  type Mark,
  measureFontBox,
  type Output,
  outputOf,
  pagePerFilePixel,
  previewMarks,
  textPixelSize,
} from './previa';

// DejaVu Sans, the face the test machine's font list ends at.
const font: FontBox = { ascent: 0.928, descent: 0.236 };
const red = '#ef4444';
const region = { width: 560, height: 600 };
// The picture box as a 1280 x 800 editor window lays it out for that region.
const view = { width: 522.667, height: 560 };
const half: Recorte = { x1: 0.25, y1: 0.25, x2: 0.75, y2: 0.75 };

const outputs: [string, Output][] = [
  ['the whole picture', outputOf(view, region, null, 560, 600)!],
  ['a crop at its own size', outputOf(view, region, half, 280, 300)!],
  ['a crop resized to 300 px', outputOf(view, region, half, 300, 321)!],
  ['the whole picture halved', outputOf(view, region, null, 280, 300)!],
];

const text: Anotacion = { kind: 'text', x1: 0.4, y1: 0.4, x2: 0.4, y2: 0.4, color: red, text: 'Hola Mundo' };
const box: Anotacion = { kind: 'box', x1: 0.3, y1: 0.3, x2: 0.6, y2: 0.5, color: red, text: '' };

const near = (v: number) => Math.round(v * 1e6) / 1e6;
const only = <K extends Mark['kind']>(marks: Mark[], kind: K) => marks.filter((m): m is Extract<Mark, { kind: K }> => m.kind === kind);

describe('what the core derives from the exported width', () => {
  it.each([
    [400, 3, 15.384615, 18],
    [560, 3, 21.538462, 25],
    [1800, 5, 60, 69],
    [4000, 9, 60, 69],
    [300, 3, 15, 17],
  ])('at %d px: stroke %d, step radius %f, label %d', (width, stroke, radius, label) => {
    const m = fileMarks(width);
    expect(m.stroke).toBe(stroke);
    expect(m.stepRadius).toBeCloseTo(radius, 4);
    expect(m.ringRadius).toBeCloseTo(radius + 0.6 * stroke, 4);
    expect(m.labelSize).toBe(label);
    expect(m.arrowHead).toBe(4 * stroke);
  });

  it.each([
    [20, 2000, 40],
    [null, 2000, 48],
    [null, 300, 10],
    [200, 1000, 144],
    [33.6, 560, 19],
  ])('a text of size %s on a %d px picture is %d px high', (size, width, px) => {
    expect(textPixelSize(size, width)).toBe(px);
  });
});

describe('the records sent for the file', () => {
  it.each(outputs)('keep the preview\'s text and box sizes for %s', (_name, o) => {
    const [t, b] = annotationsForFile([text, box], o, font);
    const k = pagePerFilePixel(o);
    // The text's line: the preview's em (34 thousandths of the shorter side) times the
    // font's line-height ratio, counted in the exported picture's pixels.
    const line = 0.034 * 560 * (view.width / 560) * (font.ascent + font.descent);
    expect(textPixelSize(t.size, o.file.width)).toBe(Math.round(line / k));
    expect(b.size).toBeCloseTo(BOX_STROKE / k, 6);
    // and nothing else changes
    expect({ ...t, size: undefined }).toEqual({ ...text, size: undefined });
  });

  it('draw the text of a 300 px crop well above the legible minimum', () => {
    const [, , resized] = outputs;
    const [t] = annotationsForFile([text], resized[1], font);
    expect(textPixelSize(t.size, 300)).toBe(24);
    // What the core made of the record without a size.
    expect(textPixelSize(undefined, 300)).toBe(10);
  });

  it('leave the other kinds as they are', () => {
    const list: Anotacion[] = [
      { kind: 'arrow', x1: 0, y1: 0, x2: 1, y2: 1, color: red, text: '' },
      { kind: 'step', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5, color: red, text: '1' },
      { kind: 'blur', x1: 0.1, y1: 0.1, x2: 0.2, y2: 0.2, color: red, text: '' },
      { kind: 'highlight', x1: 0.1, y1: 0.1, x2: 0.2, y2: 0.2, color: '#fbbf24', text: '' },
    ];
    expect(annotationsForFile(list, outputs[0][1], font)).toEqual(list);
  });
});

describe('the preview', () => {
  it.each(outputs)('shows the text as high on screen as the file has it, scaled, for %s', (_name, o) => {
    const [sent] = annotationsForFile([text], o, font);
    const [mark] = only(previewMarks(sent, o, font), 'text');
    const k = pagePerFilePixel(o);
    expect((mark.at.em * (font.ascent + font.descent)) / k).toBeCloseTo(textPixelSize(sent.size, o.file.width), 6);
  });

  it.each(outputs)('draws the arrow with the stroke and heads the core gives it, for %s', (_name, o) => {
    const arrow: Anotacion = { kind: 'arrow', x1: 0.3, y1: 0.6, x2: 0.7, y2: 0.6, color: red, text: '' };
    const lines = only(previewMarks(arrow, o, font), 'line');
    const k = pagePerFilePixel(o);
    const { stroke, arrowHead } = fileMarks(o.file.width);
    expect(lines).toHaveLength(3);
    for (const l of lines) expect(l.width / k).toBeCloseTo(inkWidth(stroke), 6);
    // The heads leave the tip backwards, 0.52 rad either side of the shaft, and 4 strokes long
    // give or take the core's rounding of their ends to whole pixels.
    const [, ...heads] = lines;
    for (const h of heads) {
      const dx = h.to.x - h.from.x;
      const dy = h.to.y - h.from.y;
      expect(Math.abs(Math.hypot(dx, dy) / k - arrowHead)).toBeLessThan(1);
      expect(dx).toBeLessThan(0);
      expect(Math.abs(Math.atan2(Math.abs(dy), -dx) - 0.52)).toBeLessThan(0.1);
    }
  });

  it.each(outputs)('draws a step as large as the core does, for %s', (_name, o) => {
    const step: Anotacion = { kind: 'step', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5, color: red, text: '3' };
    const marks = previewMarks(step, o, font);
    const k = pagePerFilePixel(o);
    const m = fileMarks(o.file.width);
    expect(only(marks, 'disc').map((d) => d.r / k)).toEqual([expect.closeTo(m.ringRadius, 5), expect.closeTo(m.stepRadius, 5)]);
    const [label] = only(marks, 'text');
    expect((label.at.em * (font.ascent + font.descent)) / k).toBeCloseTo(m.labelSize, 6);
    expect(label.centred).toBe(true);
  });

  it('draws a box outline as the core strokes the preview\'s width, within the core\'s limits', () => {
    const o = outputs[0][1];
    const k = pagePerFilePixel(o);
    const [sent] = annotationsForFile([box], o, font);
    const [rect] = only(previewMarks(sent, o, font), 'rect');
    expect(rect.stroke / k).toBeCloseTo(inkWidth(BOX_STROKE / k), 6);
    // A stroke the core caps at 64 pixels shows capped.
    const [capped] = only(previewMarks({ ...box, size: 200 }, o, font), 'rect');
    expect(capped.stroke / k).toBeCloseTo(inkWidth(64), 6);
  });

  it.each([
    [1, 1],
    [3, 3],
    [4, 4.458],
    [6, 6.561],
    [9, 9],
  ])('counts a line of width %d, its blended edges included, as %d pixels of ink', (width, ink) => {
    expect(inkWidth(width)).toBeCloseTo(ink, 3);
  });

  it('puts a text\'s line two file pixels in from its point, as the core\'s bitmap margin does', () => {
    const o = outputOf({ width: 400, height: 300 }, { width: 400, height: 300 }, null, 400, 300)!;
    const [mark] = only(previewMarks({ ...text, x1: 0.25, y1: 0.5, size: 50 }, o, font), 'text');
    // 20 px line: em 20 / 1.164; the baseline one ascent below the line's top at y = 152.
    expect(mark.at.x).toBeCloseTo(102, 6);
    expect(mark.at.y).toBeCloseTo(152 + (font.ascent * 20) / (font.ascent + font.descent), 6);
  });
});

describe('the blocks of a blur box', () => {
  // Red is the column, green the row, of a 100 x 50 picture.
  const picture = (() => {
    const data = new Uint8ClampedArray(100 * 50 * 4);
    for (let y = 0; y < 50; y++) for (let x = 0; x < 100; x++) data.set([x, y, 7, 255], (y * 100 + x) * 4);
    return { data, width: 100, height: 50 };
  })();
  const blur: Anotacion = { kind: 'blur', x1: 0.1, y1: 0.2, x2: 0.9, y2: 0.6, color: red, text: '' };

  it('are as large as the box\'s shorter side in the file, each the average of what it covers', () => {
    const o = outputOf({ width: 200, height: 100 }, { width: 100, height: 50 }, null, 100, 50)!;
    // File box: columns 10..90, rows 10..30; shorter side 21.
    const blocks = coverBlocks(blur, o, picture);
    expect(blocks.map((b) => [near(b.x), near(b.width)])).toEqual([
      [20, 42],
      [62, 42],
      [104, 42],
      [146, 36],
    ]);
    for (const b of blocks) expect([near(b.y), near(b.height)]).toEqual([20, 42]);
    // Columns 10..30 average 20, rows 10..30 average 20.
    expect(blocks[0].rgb).toEqual([20, 20, 7]);
    expect(blocks[3].rgb).toEqual([Math.floor((73 + 90) / 2), 20, 7]);
  });

  it('follow the exported picture\'s pixels, not the capture\'s, when cropped and resized', () => {
    // The crop's left half at 4x: the box's part in it is 160 file pixels wide and 80 high.
    const crop: Recorte = { x1: 0, y1: 0, x2: 0.5, y2: 1 };
    const o = outputOf({ width: 200, height: 100 }, { width: 100, height: 50 }, crop, 200, 200)!;
    const blocks = coverBlocks(blur, o, picture);
    const k = pagePerFilePixel(o);
    // File box: columns 40..199, rows 40..120; shorter side 81: two blocks across, one down.
    expect(blocks).toHaveLength(2);
    expect(blocks[0].width / k).toBeCloseTo(81, 6);
    expect(blocks[1].width / k).toBeCloseTo(79, 6);
    expect(blocks[0].x).toBeCloseTo(20, 6);
  });

  it('are no smaller than 16 file pixels', () => {
    const o = outputOf({ width: 100, height: 50 }, { width: 100, height: 50 }, null, 100, 50)!;
    const blocks = coverBlocks({ ...blur, x1: 0.1, x2: 0.5, y1: 0.1, y2: 0.2 }, o, picture);
    expect(blocks.map((b) => near(b.width))).toEqual([16, 16, 9]);
  });
});

describe('the page layout', () => {
  it.each([
    ['an unmeasured box', { width: 0, height: 0 }, region],
    ['a region without size', view, { width: 0, height: 600 }],
  ])('with %s has no output yet', (_name, v, r) => {
    expect(outputOf(v, r, null, 560, 600)).toBeNull();
  });

  it('reads the font\'s metrics from the page, or falls back', () => {
    const ctx = { font: '', measureText: () => ({ fontBoundingBoxAscent: 95, fontBoundingBoxDescent: 25 }) };
    expect(measureFontBox(() => ctx)).toEqual({ ascent: 0.95, descent: 0.25 });
    expect(ctx.font).toMatch(/^600 100px /);
    expect(measureFontBox(() => null)).toEqual(FALLBACK_FONT_BOX);
    expect(measureFontBox(() => ({ font: '', measureText: () => ({}) }))).toEqual(FALLBACK_FONT_BOX);
  });
});
