import type { Rect, Recorte } from '../../shared/types';
import type { Point } from './dibujo';

export interface Size {
  width: number;
  height: number;
}

const unit = (v: number) => Math.min(1, Math.max(0, v));

/** The rectangle between two corners, ordered and kept inside the picture. */
export function normalizeCrop(a: Point, b: Point): Recorte {
  return {
    x1: unit(Math.min(a.x, b.x)),
    y1: unit(Math.min(a.y, b.y)),
    x2: unit(Math.max(a.x, b.x)),
    y2: unit(Math.max(a.y, b.y)),
  };
}

const MIN_SIDE = 0.01;
const WHOLE = 0.995;

/**
 * The crop a drag leaves: null for a sliver (a stray click) and for a rectangle that covers about
 * the whole picture, which would only cost the export a crop that changes nothing.
 */
export function cropFromDrag(a: Point, b: Point): Recorte | null {
  const crop = normalizeCrop(a, b);
  const width = crop.x2 - crop.x1;
  const height = crop.y2 - crop.y1;
  if (width <= MIN_SIDE || height <= MIN_SIDE) return null;
  if (width >= WHOLE && height >= WHOLE) return null;
  return crop;
}

export function cropPixelSize(crop: Recorte, region: Size): Size {
  return {
    width: Math.max(2, Math.round((crop.x2 - crop.x1) * region.width)),
    height: Math.max(2, Math.round((crop.y2 - crop.y1) * region.height)),
  };
}

/** The size the export's dimensions start from and scale against. */
export function referenceSize(crop: Recorte | null, region: Rect | Size): Size {
  return crop ? cropPixelSize(crop, region) : { width: region.width, height: region.height };
}
