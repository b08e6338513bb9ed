import type { Size } from './recorte';

/**
 * The picture box for an available area: the region's shape at the largest size that fits, or null
 * when there is nothing to fit yet (an area not measured, a region without sides), in which case
 * the box is only kept inside the area.
 */
export function fitBox(available: Size, region: Size): Size | null {
  const { width: a, height: b } = available;
  if (a <= 0 || b <= 0 || region.width <= 0 || region.height <= 0) return null;
  const r = Math.min(a / region.width, b / region.height);
  return { width: Math.max(1, Math.round(region.width * r)), height: Math.max(1, Math.round(region.height * r)) };
}

/** The picture's address for the page, or '' when none can be made. */
export function previewUrl(imagePath: string, convert: (path: string) => string): string {
  if (imagePath === '') return '';
  try {
    return convert(imagePath);
  } catch {
    return '';
  }
}
