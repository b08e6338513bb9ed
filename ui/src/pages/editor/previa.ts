import type { Anotacion, Recorte } from '../../shared/types';
import {
  coverBlockSize,
  defaultStroke,
  mapPointCoord,
  type PixelBox,
  type Pixels,
  roundHalfAway,
  shorterSide,
} from '../overlay/mosaico';
import { FALLBACK_LINE_RATIO, TEXT_FONT_FAMILY, TEXT_FONT_WEIGHT } from '../overlay/texto';
import type { Size } from './recorte';

// The preview shows what the exported file will hold: the records the page sends carry the
// sizes the preview draws (text, box strokes), and what the core sizes by itself (arrows, steps,
// the blocks that hide data) is worked out here as the core does, from the exported picture's
// size, and drawn back at the preview's scale. The core computes in 32-bit floats; `f32` rounds
// each step to that precision where it can change a rounded pixel.

const f32 = Math.fround;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** How the picture box on screen stands to the exported picture. */
export interface Output {
  /** the picture box on screen, in page pixels */
  view: Size;
  /** the captured picture, in pixels */
  region: Size;
  crop: Recorte | null;
  /** the exported picture inside any frame, in pixels */
  file: Size;
}

/** The output for a picture box and an export size, or null while either has no area yet. */
export function outputOf(view: Size, region: Size, crop: Recorte | null, width: number, height: number): Output | null {
  if (!(view.width > 0 && view.height > 0 && region.width > 0 && region.height > 0)) return null;
  // The core takes a size of 0 for 1.
  const file = { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) };
  return { view, region, crop, file };
}

// The crop as the core re-expresses annotations in it: corners ordered and kept to the picture,
// sides never 0.
function span(crop: Recorte | null) {
  if (!crop) return { left: 0, top: 0, width: 1, height: 1 };
  const left = clamp(Math.min(crop.x1, crop.x2), 0, 1);
  const top = clamp(Math.min(crop.y1, crop.y2), 0, 1);
  const right = clamp(Math.max(crop.x1, crop.x2), 0, 1);
  const bottom = clamp(Math.max(crop.y1, crop.y2), 0, 1);
  return {
    left: f32(left),
    top: f32(top),
    width: Math.max(f32(f32(right) - f32(left)), 2 ** -23),
    height: Math.max(f32(f32(bottom) - f32(top)), 2 ** -23),
  };
}

/** Page pixels per pixel of the exported picture, across. */
export function pagePerFilePixel(o: Output): number {
  return (span(o.crop).width * o.view.width) / o.file.width;
}

/** A point of the exported picture (in pixels, 0 at its left or top edge) on the preview. */
export function toPage(o: Output, x: number, y: number): { x: number; y: number } {
  const s = span(o.crop);
  return {
    x: (s.left + (x / o.file.width) * s.width) * o.view.width,
    y: (s.top + (y / o.file.height) * s.height) * o.view.height,
  };
}

/** An annotation's corner on the exported picture, as the core maps it: rounded and kept on it. */
export function filePoint(o: Output, x: number, y: number): { x: number; y: number } {
  const s = span(o.crop);
  return {
    x: mapPointCoord(f32(f32(f32(x) - s.left) / s.width), o.file.width),
    y: mapPointCoord(f32(f32(f32(y) - s.top) / s.height), o.file.height),
  };
}

export function fileBox(o: Output, a: Anotacion): PixelBox {
  const p = filePoint(o, a.x1, a.y1);
  const q = filePoint(o, a.x2, a.y2);
  return { left: Math.min(p.x, q.x), top: Math.min(p.y, q.y), right: Math.max(p.x, q.x), bottom: Math.max(p.y, q.y) };
}

/** What the core derives from the exported picture's width. */
export interface FileMarks {
  stroke: number;
  stepRadius: number;
  ringRadius: number;
  labelSize: number;
  arrowHead: number;
  arrowHalfWidth: number;
}

export function fileMarks(width: number): FileMarks {
  const stroke = defaultStroke(width);
  const stepRadius = clamp(f32(f32(width) / 26), 15, 60);
  return {
    stroke,
    stepRadius,
    ringRadius: f32(stepRadius + f32(f32(0.6) * stroke)),
    labelSize: roundHalfAway(f32(f32(1.15) * stepRadius)),
    arrowHead: f32(4 * stroke),
    arrowHalfWidth: f32(f32(0.5) * stroke),
  };
}

/** A text's em in the preview, as a share of the picture's shorter side. */
export const TEXT_EM = 0.034;
/** The width of a box's outline in the preview, in page pixels. */
export const BOX_STROKE = 6;

/**
 * The line height a text gets in the file, in pixels: its size in thousandths of the width, or a
 * 42nd of the width without one.
 */
export function textPixelSize(size: number | null | undefined, fileWidth: number): number {
  const px = size == null ? f32(f32(fileWidth) / 42) : f32(f32(f32(size) * fileWidth) / 1000);
  return clamp(roundHalfAway(px), 10, 144);
}

/** The width the core strokes a line of this size with. */
export function strokeWidth(size: number): number {
  const w = f32(size);
  // max(1, NaN) is 1 in the core.
  return Number.isNaN(w) ? 1 : Math.min(64, Math.max(1, w));
}

/**
 * How wide a straight line of this stroke width comes out of the core, counting partly covered
 * pixels by their coverage. The core lays a soft-edged disc on every pixel along the line, and
 * the discs' edges, blended over each other, add up to more than one disc's edge: a line of
 * width 6 is about 6.3 pixels of ink.
 */
export function inkWidth(width: number): number {
  const r = width / 2;
  const e = Math.ceil(r) + 1;
  let ink = 0;
  for (let dy = -e; dy <= e; dy++) {
    let clear = 1;
    for (let dx = -e; dx <= e; dx++) clear *= 1 - clamp(r + 0.5 - Math.hypot(dx, dy), 0, 1);
    ink += 1 - clear;
  }
  return ink;
}

/**
 * The records the core gets: a text's line as high, relative to the exported part of the
 * picture, as the preview's, and a box's outline as wide as the preview draws it at this moment.
 */
export function annotationsForFile(list: Anotacion[], o: Output, font: FontBox): Anotacion[] {
  const s = span(o.crop);
  const line = TEXT_EM * Math.min(o.region.width, o.region.height) * (font.ascent + font.descent);
  const textSize = (1000 * line) / (s.width * o.region.width);
  const boxSize = BOX_STROKE / pagePerFilePixel(o);
  return list.map((a) => {
    if (a.kind === 'text') return { ...a, size: textSize };
    if (a.kind === 'box') return { ...a, size: boxSize };
    return a;
  });
}

/** (ascent, descent) / em of the text font, which the core's line height is made of. */
export interface FontBox {
  ascent: number;
  descent: number;
}

/** The usual fallback face's (DejaVu Sans) metrics, for when the page cannot measure. */
export const FALLBACK_FONT_BOX: FontBox = { ascent: 0.928, descent: FALLBACK_LINE_RATIO - 0.928 };

const MEASURE_SIZE = 100;

interface MeasuringContext {
  font: string;
  measureText(text: string): { fontBoundingBoxAscent?: number; fontBoundingBoxDescent?: number };
}

// Measured at a size large enough for the metrics' rounding not to matter.
export function measureFontBox(context: () => MeasuringContext | null | undefined): FontBox {
  try {
    const ctx = context();
    if (!ctx) return FALLBACK_FONT_BOX;
    ctx.font = `${TEXT_FONT_WEIGHT} ${MEASURE_SIZE}px ${TEXT_FONT_FAMILY}`;
    const m = ctx.measureText('Hg');
    const ascent = (m.fontBoundingBoxAscent ?? Number.NaN) / MEASURE_SIZE;
    const descent = (m.fontBoundingBoxDescent ?? Number.NaN) / MEASURE_SIZE;
    return Number.isFinite(ascent) && Number.isFinite(descent) && ascent > 0 && descent >= 0
      ? { ascent, descent }
      : FALLBACK_FONT_BOX;
  } catch {
    return FALLBACK_FONT_BOX;
  }
}

/** A line of text as the preview draws it: baseline start and em, in page pixels. */
export interface TextMark {
  x: number;
  y: number;
  em: number;
}

// The core's bitmap has a 2-pixel margin and holds the line's full height (ascent + descent);
// `centred` puts the line's middle on the point, as a step's label.
function textMark(o: Output, px: number, py: number, lineHeight: number, font: FontBox, centred: boolean): TextMark {
  const k = pagePerFilePixel(o);
  const em = lineHeight / (font.ascent + font.descent);
  const top = centred ? toPage(o, px + 0.5, py + 0.5).y - (lineHeight * k) / 2 : toPage(o, px, py + 2).y;
  return { x: centred ? toPage(o, px + 0.5, py).x : toPage(o, px + 2, py).x, y: top + font.ascent * em * k, em: em * k };
}

export type Mark =
  | { kind: 'line'; from: { x: number; y: number }; to: { x: number; y: number }; width: number }
  | { kind: 'rect'; x: number; y: number; width: number; height: number; stroke: number }
  | { kind: 'fill'; x: number; y: number; width: number; height: number }
  | { kind: 'disc'; x: number; y: number; r: number; white: boolean }
  | { kind: 'text'; text: string; at: TextMark; centred: boolean; white: boolean };

/**
 * The preview of one record as the core will draw it, in page pixels over the picture box.
 * Blur boxes are drawn from the picture's pixels (`coverBlocks`), not here.
 */
export function previewMarks(a: Anotacion, o: Output, font: FontBox): Mark[] {
  const k = pagePerFilePixel(o);
  const m = fileMarks(o.file.width);
  // Lines and discs are centred on their pixels.
  const centre = (x: number, y: number) => toPage(o, x + 0.5, y + 0.5);
  const p = filePoint(o, a.x1, a.y1);
  const q = filePoint(o, a.x2, a.y2);
  switch (a.kind) {
    case 'box': {
      const b = fileBox(o, a);
      const from = centre(b.left, b.top);
      const to = centre(b.right, b.bottom);
      const stroke = inkWidth(strokeWidth(a.size ?? m.stroke)) * k;
      return [{ kind: 'rect', x: from.x, y: from.y, width: to.x - from.x, height: to.y - from.y, stroke }];
    }
    case 'highlight': {
      const b = fileBox(o, a);
      const from = toPage(o, b.left, b.top);
      const to = toPage(o, b.right + 1, b.bottom + 1);
      return [{ kind: 'fill', x: from.x, y: from.y, width: to.x - from.x, height: to.y - from.y }];
    }
    case 'arrow': {
      const width = inkWidth(2 * m.arrowHalfWidth) * k;
      const tip = centre(q.x, q.y);
      const base = f32(f32(Math.atan2(q.y - p.y, q.x - p.x)) + f32(Math.PI));
      const heads = [-0.52, 0.52].map((turn) => {
        const phi = f32(base + f32(turn));
        return centre(
          roundHalfAway(f32(q.x + f32(Math.cos(phi)) * m.arrowHead)),
          roundHalfAway(f32(q.y + f32(Math.sin(phi)) * m.arrowHead)),
        );
      });
      return [
        { kind: 'line', from: centre(p.x, p.y), to: tip, width },
        ...heads.map((end): Mark => ({ kind: 'line', from: tip, to: end, width })),
      ];
    }
    case 'step': {
      const c = centre(p.x, p.y);
      const marks: Mark[] = [
        { kind: 'disc', x: c.x, y: c.y, r: m.ringRadius * k, white: true },
        { kind: 'disc', x: c.x, y: c.y, r: m.stepRadius * k, white: false },
      ];
      if (a.text) marks.push({ kind: 'text', text: a.text, at: textMark(o, p.x, p.y, m.labelSize, font, true), centred: true, white: true });
      return marks;
    }
    case 'text': {
      if (!a.text) return [];
      const line = textPixelSize(a.size, o.file.width);
      return [{ kind: 'text', text: a.text, at: textMark(o, p.x, p.y, line, font, false), centred: false, white: false }];
    }
    default:
      return [];
  }
}

/** One block of a blur box: where it shows on the preview and the colour it averages to. */
export interface Block {
  x: number;
  y: number;
  width: number;
  height: number;
  rgb: [number, number, number];
}

/**
 * The blocks a blur box gets in the file, laid out as the core lays them on the exported
 * picture and coloured with the average of the captured pixels each one covers (the export's
 * resizing keeps averages over areas).
 */
export function coverBlocks(a: Anotacion, o: Output, picture: Pixels): Block[] {
  const box = fileBox(o, a);
  const block = coverBlockSize(shorterSide(box));
  const s = span(o.crop);
  const blocks: Block[] = [];
  // A pixel edge of the exported picture as a fraction of the captured one.
  const fx = (x: number) => s.left + (x / o.file.width) * s.width;
  const fy = (y: number) => s.top + (y / o.file.height) * s.height;
  for (let by = box.top; by <= box.bottom; by += block) {
    const ey = Math.min(by + block, box.bottom + 1);
    for (let bx = box.left; bx <= box.right; bx += block) {
      const ex = Math.min(bx + block, box.right + 1);
      blocks.push({
        x: fx(bx) * o.view.width,
        y: fy(by) * o.view.height,
        width: (fx(ex) - fx(bx)) * o.view.width,
        height: (fy(ey) - fy(by)) * o.view.height,
        rgb: averageOver(picture, fx(bx), fy(by), fx(ex), fy(ey)),
      });
    }
  }
  return blocks;
}

// The mean colour of the picture's pixels that the area (fractions of the picture) touches.
function averageOver(p: Pixels, x0: number, y0: number, x1: number, y1: number): [number, number, number] {
  const left = clamp(Math.floor(x0 * p.width), 0, p.width - 1);
  const top = clamp(Math.floor(y0 * p.height), 0, p.height - 1);
  const right = clamp(Math.ceil(x1 * p.width), left + 1, p.width);
  const bottom = clamp(Math.ceil(y1 * p.height), top + 1, p.height);
  let r = 0;
  let g = 0;
  let b = 0;
  for (let y = top; y < bottom; y++) {
    for (let i = (y * p.width + left) * 4, end = (y * p.width + right) * 4; i < end; i += 4) {
      r += p.data[i];
      g += p.data[i + 1];
      b += p.data[i + 2];
    }
  }
  const n = (right - left) * (bottom - top);
  return [Math.floor(r / n), Math.floor(g / n), Math.floor(b / n)];
}
