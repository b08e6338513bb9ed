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

/**
 * The picture's pixels, read through a canvas. The image is asked for with CORS, which the
 * shell's asset scheme answers, so that the canvas may be read.
 */
export async function readPixels(url: string): Promise<{ data: Uint8ClampedArray; width: number; height: number }> {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.src = url;
  await img.decode();
  const { naturalWidth: width, naturalHeight: height } = img;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('no 2d context');
  ctx.drawImage(img, 0, 0);
  return { data: ctx.getImageData(0, 0, width, height).data, width, height };
}
