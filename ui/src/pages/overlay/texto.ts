import { visibleAnnotations } from '../../shared/anotaciones';
import type { Anotacion } from '../../shared/types';

// The core draws text in this weight and family list; the preview and the editor use the same
// so that what is typed is what ends up in the picture.
export const TEXT_FONT_FAMILY = 'Segoe UI, Noto Sans, DejaVu Sans, Noto Sans CJK SC, sans-serif';
export const TEXT_FONT_WEIGHT = 600;
/** the preview's font size, in page pixels, of a text annotation that carries none */
export const TEXT_PREVIEW_SIZE = 24;
/** (ascent + descent) / em of the family list's usual fallback, for when the page cannot measure */
export const FALLBACK_LINE_RATIO = 1.164;

const MEASURE_SIZE = 100;

interface LineMetrics {
  fontBoundingBoxAscent?: number;
  fontBoundingBoxDescent?: number;
}

interface MeasuringContext {
  font: string;
  measureText(text: string): LineMetrics;
}

// The core sizes a line by its full height (ascent + descent), the page by its em; the ratio
// between the two is the font's, so it is measured in the page's own engine, at a size large
// enough for the metrics' rounding not to matter.
export function measureLineRatio(context: () => MeasuringContext | null | undefined): number {
  try {
    const ctx = context();
    if (!ctx) return FALLBACK_LINE_RATIO;
    ctx.font = `${TEXT_FONT_WEIGHT} ${MEASURE_SIZE}px ${TEXT_FONT_FAMILY}`;
    const m = ctx.measureText('Hg');
    const ratio = ((m.fontBoundingBoxAscent ?? Number.NaN) + (m.fontBoundingBoxDescent ?? Number.NaN)) / MEASURE_SIZE;
    return Number.isFinite(ratio) && ratio > 0 ? ratio : FALLBACK_LINE_RATIO;
  } catch {
    return FALLBACK_LINE_RATIO;
  }
}

/**
 * The `size` the core reads for a text annotation: thousandths of the captured picture's width,
 * such that its line height comes out as the preview's line height in physical pixels.
 * `fontSize` is in page pixels, `scale` in physical pixels per page pixel, `pictureWidth` in
 * physical pixels.
 */
export function textSizeForCore(fontSize: number, scale: number, pictureWidth: number, lineRatio: number): number {
  return (fontSize * scale * lineRatio * 1000) / pictureWidth;
}

export interface SendScale {
  scale: number;
  /** width in physical pixels of the picture the core will draw on */
  pictureWidth: number;
  lineRatio: number;
}

// The history keeps text sizes in page pixels (the preview and the editor work in them); only
// what leaves the page is converted, into new records.
export function annotationsToSend(stored: Anotacion[], { scale, pictureWidth, lineRatio }: SendScale): Anotacion[] {
  return visibleAnnotations(stored).map((a) =>
    a.kind === 'text' ? { ...a, size: textSizeForCore(a.size ?? TEXT_PREVIEW_SIZE, scale, pictureWidth, lineRatio) } : a,
  );
}
