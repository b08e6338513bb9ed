import type { Anotacion, PuntoAnotacion } from '../../shared/types';

// The pixelation the core burns into a capture, worked out the same way on the page so that the
// preview shows the very blocks the saved picture will have. The core computes in 32-bit floats;
// `f32` rounds each step to that precision where it can change a rounded pixel.

const f32 = Math.fround;

/** Rounds half away from zero (so -1.5 gives -2, where Math.round gives -1). */
export function roundHalfAway(v: number): number {
  if (Number.isNaN(v)) return 0;
  const whole = Math.trunc(v);
  return Math.abs(v - whole) >= 0.5 ? whole + Math.sign(v) : whole;
}

export interface Pixels {
  /** RGBA, rows top to bottom without padding */
  data: Uint8ClampedArray | Uint8Array;
  width: number;
  height: number;
}

/** Inclusive pixel bounds. */
export interface PixelBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function mosaicBlockSize(side: number): number {
  return side < 48 ? 6 : Math.min(Math.floor(side / 8), 40);
}

/** The blocks of a "blur" box, which hides data: as large as its shorter side, 16 at least. */
export function coverBlockSize(side: number): number {
  return Math.max(side, 16);
}

export const shorterSide = ({ left, top, right, bottom }: PixelBox): number => Math.min(bottom - top + 1, right - left + 1);

/**
 * Averages each block of the box (bounds inclusive and on the picture) and paints it back
 * opaque; the grid starts at the box's top-left corner and its last blocks are cut. `touched`,
 * one byte per pixel, is set where pixels were painted. The blocks are the mosaic tools' unless
 * `block` is given.
 */
export function pixelateRect(img: Pixels, rect: PixelBox, touched?: Uint8Array, block = mosaicBlockSize(shorterSide(rect))): void {
  const { left, top, right, bottom } = rect;
  const { data, width } = img;
  for (let by = top; by <= bottom; by += block) {
    const ey = Math.min(by + block - 1, bottom);
    for (let bx = left; bx <= right; bx += block) {
      const ex = Math.min(bx + block - 1, right);
      let r = 0;
      let g = 0;
      let b = 0;
      for (let y = by; y <= ey; y++) {
        for (let i = (y * width + bx) * 4, end = (y * width + ex) * 4; i <= end; i += 4) {
          r += data[i];
          g += data[i + 1];
          b += data[i + 2];
        }
      }
      const count = (ey - by + 1) * (ex - bx + 1);
      r = Math.floor(r / count);
      g = Math.floor(g / count);
      b = Math.floor(b / count);
      for (let y = by; y <= ey; y++) {
        for (let x = bx; x <= ex; x++) {
          const i = (y * width + x) * 4;
          data[i] = r;
          data[i + 1] = g;
          data[i + 2] = b;
          data[i + 3] = 255;
          if (touched) touched[y * width + x] = 1;
        }
      }
    }
  }
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** A box corner's pixel: the fraction times the length, rounded, then kept on the picture. */
export function mapPointCoord(fraction: number, length: number): number {
  if (length <= 0) return 0;
  return clamp(roundHalfAway(f32(f32(fraction) * length)), 0, length - 1);
}

/** A path point's pixel: the fraction is kept to 0..1 first, so 1 maps one past the last pixel. */
export function mapPathCoord(fraction: number, length: number): number {
  const f = Number.isNaN(fraction) ? 0 : clamp(f32(fraction), 0, 1);
  return roundHalfAway(f32(f * length));
}

/** The box of a "mosaic_box" (or "blur") annotation on a picture of this size. */
export function mosaicBox(a: Anotacion, width: number, height: number): PixelBox {
  const x1 = mapPointCoord(a.x1, width);
  const x2 = mapPointCoord(a.x2, width);
  const y1 = mapPointCoord(a.y1, height);
  const y2 = mapPointCoord(a.y2, height);
  return { left: Math.min(x1, x2), top: Math.min(y1, y2), right: Math.max(x1, x2), bottom: Math.max(y1, y2) };
}

/** The stroke width the core uses when an annotation has no size. */
export function defaultStroke(pictureWidth: number): number {
  return clamp(roundHalfAway(f32(pictureWidth / 400)), 3, 9);
}

export interface Stamps {
  /** half the side of each square stamp */
  half: number;
  centres: PuntoAnotacion[];
}

// Stamps are laid one stroke width apart along each segment, from its start; a segment shorter
// than the step still gets the stamp at its start.
export function mosaicStamps(points: PuntoAnotacion[], size: number | null | undefined, width: number, height: number): Stamps {
  const w = size == null ? defaultStroke(width) : f32(size);
  const halfWidth = Number.isNaN(w) ? 0.5 : Math.min(64, Math.max(1, w)) / 2;
  const step = Math.max(4, roundHalfAway(2 * halfWidth));
  const half = Math.floor(step / 2);
  const centres: PuntoAnotacion[] = [];
  if (points.length < 2) return { half, centres };
  for (let k = 1; k < points.length; k++) {
    const x0 = mapPathCoord(points[k - 1].x, width);
    const y0 = mapPathCoord(points[k - 1].y, height);
    const dx = mapPathCoord(points[k].x, width) - x0;
    const dy = mapPathCoord(points[k].y, height) - y0;
    let n = Math.max(Math.abs(dx), Math.abs(dy));
    if (n < 2) n = 1;
    for (let t = 0; t <= n; t += step) {
      const f = f32(t / n);
      centres.push({ x: roundHalfAway(f32(x0 + f32(f * dx))), y: roundHalfAway(f32(y0 + f32(f * dy))) });
    }
  }
  return { half, centres };
}

export function isMosaic(a: Anotacion): boolean {
  return a.kind === 'mosaic' || a.kind === 'mosaic_box' || a.kind === 'blur';
}

/**
 * Burns the pixelating annotations of the list into the picture, in list order on the same
 * pixels, so a later stamp averages what an earlier one left. Other kinds are skipped.
 */
export function applyMosaics(img: Pixels, list: Anotacion[], touched?: Uint8Array): void {
  const { width, height } = img;
  if (width <= 0 || height <= 0) return;
  for (const a of list) {
    if (a.kind === 'mosaic_box') {
      pixelateRect(img, mosaicBox(a, width, height), touched);
    } else if (a.kind === 'blur') {
      const rect = mosaicBox(a, width, height);
      pixelateRect(img, rect, touched, coverBlockSize(shorterSide(rect)));
    } else if (a.kind === 'mosaic') {
      const { half, centres } = mosaicStamps(a.points ?? [], a.size, width, height);
      for (const c of centres) {
        pixelateRect(
          img,
          {
            left: clamp(c.x - half, 0, width - 1),
            top: clamp(c.y - half, 0, height - 1),
            right: clamp(c.x + half, 0, width - 1),
            bottom: clamp(c.y + half, 0, height - 1),
          },
          touched,
        );
      }
    }
  }
}
