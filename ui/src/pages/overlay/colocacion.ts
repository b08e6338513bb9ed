import type { Rect } from '../../shared/types';
import type { Point, Size } from './geometria';

export const TOOLBAR_HEIGHT = 52;
const TOOLBAR_GAP = 10;
const TOOLBAR_MARGIN = 8;

export interface ToolbarPlace {
  left: number;
  top: number;
  flipped: boolean;
}

function clampCentre(centre: number, half: number, pageWidth: number): number {
  // On a page narrower than the bar's reserved width the right bound wins, as clamp does.
  return Math.min(Math.max(centre, half), pageWidth - half);
}

export function placeToolbar(selection: Rect, page: Size, barWidth: number): ToolbarPlace {
  const bottom = selection.y + selection.height;
  let top: number;
  let flipped: boolean;
  if (bottom + TOOLBAR_GAP + TOOLBAR_HEIGHT <= page.height) {
    top = bottom + TOOLBAR_GAP;
    flipped = false;
  } else if (selection.y - TOOLBAR_GAP - TOOLBAR_HEIGHT >= 0) {
    top = selection.y - TOOLBAR_GAP - TOOLBAR_HEIGHT;
    flipped = true;
  } else {
    top = Math.min(page.height, bottom) - TOOLBAR_GAP - TOOLBAR_HEIGHT;
    flipped = true;
  }
  const centre = clampCentre(selection.x + selection.width / 2, 340, page.width);
  const left = Math.max(TOOLBAR_MARGIN, Math.min(centre - barWidth / 2, page.width - TOOLBAR_MARGIN - barWidth));
  return { left, top, flipped };
}

export interface CentredPlace {
  centreX: number;
  top: number;
}

export function placeOptionsBar(selection: Rect, page: Size, toolbar: ToolbarPlace): CentredPlace {
  return {
    centreX: clampCentre(selection.x + selection.width / 2, 210, page.width),
    top: toolbar.top - (toolbar.flipped ? 102 : 48),
  };
}

export type CollectionPlace = { centreX: number; top: number } | { centreX: number; bottom: number };

// Without a selection the bar waits at the bottom of the page, out of the way of a new drag.
export function placeCollectionBar(selection: Rect | null, page: Size, toolbar: ToolbarPlace | null): CollectionPlace {
  if (!selection || !toolbar) return { centreX: page.width / 2, bottom: 16 };
  const centreX = clampCentre(selection.x + selection.width / 2, 252, page.width);
  const top = toolbar.flipped ? Math.max(toolbar.top - 112, 4) : Math.min(toolbar.top + 56, page.height - 56);
  return { centreX, top };
}

export const MAGNIFIER_CANVAS = 132;
export const MAGNIFIER_ZOOM = 6;
export const MAGNIFIER_BLOCK = Math.floor(MAGNIFIER_CANVAS / MAGNIFIER_ZOOM);
const MAGNIFIER_BOX = { width: 148, height: 168 };
const MAGNIFIER_OFFSET = 18;

export interface MagnifierBlock {
  /** top-left physical pixel of the block drawn in the canvas */
  sx: number;
  sy: number;
  /** the pointer's pixel inside the block, in block pixels */
  cx: number;
  cy: number;
}

// The block is shifted rather than cut at the picture's edges so the canvas is always full.
export function magnifierBlock(pixel: Point, picture: Size): MagnifierBlock {
  const half = Math.floor(MAGNIFIER_BLOCK / 2);
  const sx = Math.max(0, Math.min(pixel.x - half, picture.width - MAGNIFIER_BLOCK));
  const sy = Math.max(0, Math.min(pixel.y - half, picture.height - MAGNIFIER_BLOCK));
  return { sx, sy, cx: pixel.x - sx, cy: pixel.y - sy };
}

export function placeMagnifier(pointer: Point, page: Size): Point {
  let left = pointer.x + MAGNIFIER_OFFSET;
  let top = pointer.y + MAGNIFIER_OFFSET;
  if (left + MAGNIFIER_BOX.width > page.width) left = pointer.x - MAGNIFIER_OFFSET - MAGNIFIER_BOX.width;
  if (top + MAGNIFIER_BOX.height > page.height) top = pointer.y - MAGNIFIER_OFFSET - MAGNIFIER_BOX.height;
  return {
    x: Math.max(0, Math.min(left, page.width - MAGNIFIER_BOX.width)),
    y: Math.max(0, Math.min(top, page.height - MAGNIFIER_BOX.height)),
  };
}

export function sizeLabelPlace(selection: Rect): Point {
  return { x: selection.x + 2, y: selection.y <= 26 ? selection.y + 6 : selection.y - 26 };
}

// A window touching the top of the page has no room above it, so its title goes inside.
export function candidateLabelPlace(rect: Rect): Point {
  return rect.y <= 28 ? { x: rect.x + 6, y: rect.y + 6 } : { x: rect.x, y: rect.y - 24 };
}
