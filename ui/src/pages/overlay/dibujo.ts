import type { Anotacion, Rect } from '../../shared/types';
import type { Point } from './geometria';

// ---------------------------------------------------------------------------------------------
// Text editor

export const TEXT_BOX_MIN = { width: 128, height: 48 };
export const TEXT_BOX_START = { width: 160, height: 52 };

/** A text box in page pixels; left and top are measured from the point where it was opened. */
export interface TextBox {
  left: number;
  top: number;
  width: number;
  height: number;
  rotation: number;
}

export type Corner = 'nw' | 'ne' | 'se' | 'sw';

// The handle sits above the box, so pointing straight up from the centre means no rotation.
export function rotationAngle(centre: Point, pointer: Point): number {
  return Math.round((Math.atan2(pointer.y - centre.y, pointer.x - centre.x) * 180) / Math.PI + 90);
}

export function resizeTextBox(start: TextBox, corner: Corner, delta: Point): TextBox {
  const angle = (start.rotation * Math.PI) / 180;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  // The pointer's movement along the box's own axes.
  const alongX = delta.x * cos + delta.y * sin;
  const alongY = -delta.x * sin + delta.y * cos;
  const sx = corner.includes('e') ? 1 : -1;
  const sy = corner.includes('s') ? 1 : -1;
  const width = Math.max(TEXT_BOX_MIN.width, start.width + sx * alongX);
  const height = Math.max(TEXT_BOX_MIN.height, start.height + sy * alongY);
  // Keeping the opposite corner fixed on screen moves the centre by half the growth, turned.
  const gx = (sx * (width - start.width)) / 2;
  const gy = (sy * (height - start.height)) / 2;
  const centreX = start.left + start.width / 2 + gx * cos - gy * sin;
  const centreY = start.top + start.height / 2 + gx * sin + gy * cos;
  return { left: centreX - width / 2, top: centreY - height / 2, width, height, rotation: start.rotation };
}

export function textAnnotation(
  point: Point,
  box: TextBox,
  selection: Rect,
  text: string,
  color: string,
  size: number,
): Anotacion | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const x1 = point.x + box.left / selection.width;
  const y1 = point.y + box.top / selection.height;
  return {
    kind: 'text',
    x1,
    y1,
    x2: x1 + box.width / selection.width,
    y2: y1 + box.height / selection.height,
    color,
    text: trimmed,
    size,
    rotation: box.rotation,
  };
}

// ---------------------------------------------------------------------------------------------
// Eraser

export function eraserReach(size: number, pictureWidth: number): number {
  return Math.max(0.015, size / Math.max(1, pictureWidth));
}

export function eraseAt(list: Anotacion[], at: Point, reach: number): Anotacion[] {
  return list.filter((a) => {
    const points = a.points ?? [
      { x: a.x1, y: a.y1 },
      { x: a.x2, y: a.y2 },
    ];
    return !points.some((p) => Math.hypot(p.x - at.x, p.y - at.y) <= reach);
  });
}

// ---------------------------------------------------------------------------------------------
// Arrow heads, in the preview's 1000 x 1000 view box

export function arrowHead(from: Point, to: Point, size: number): [Point, Point] {
  const back = Math.atan2(from.y - to.y, from.x - to.x);
  const length = Math.max(22, size * 5);
  const at = (angle: number) => ({ x: to.x + length * Math.cos(angle), y: to.y + length * Math.sin(angle) });
  return [at(back + Math.PI / 7), at(back - Math.PI / 7)];
}
