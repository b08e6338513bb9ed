import type { MonitorInfo, Rect, WindowCandidate } from '../../shared/types';

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export const REAL_SIDE = 4;

export function isReal(rect: Rect | null | undefined): rect is Rect {
  return !!rect && rect.width >= REAL_SIDE && rect.height >= REAL_SIDE;
}

// Physical pixels per page pixel: the page is laid out at scale 1 over the monitor, so the
// frozen picture's width over the page's width is the monitor's real density.
export function scaleOf(canvasWidth: number | null, innerWidth: number): number {
  if (!canvasWidth) return 1;
  return canvasWidth / Math.max(1, innerWidth);
}

export function toDesktopRegion(selection: Rect, monitor: Pick<MonitorInfo, 'x' | 'y'>, scale: number): Rect {
  return {
    x: Math.round(monitor.x + selection.x * scale),
    y: Math.round(monitor.y + selection.y * scale),
    width: Math.max(2, Math.round(selection.width * scale)),
    height: Math.max(2, Math.round(selection.height * scale)),
  };
}

export function toPageRect(rect: Rect, monitor: Pick<MonitorInfo, 'x' | 'y'>, scale: number): Rect {
  return {
    x: (rect.x - monitor.x) / scale,
    y: (rect.y - monitor.y) / scale,
    width: rect.width / scale,
    height: rect.height / scale,
  };
}

// Left and top edges inside, right and bottom outside, so neighbouring rectangles never both
// claim a point on their shared edge.
export function holds(rect: Rect, p: Point): boolean {
  return p.x >= rect.x && p.x < rect.x + rect.width && p.y >= rect.y && p.y < rect.y + rect.height;
}

export function holdsWithEdges(rect: Rect, p: Point): boolean {
  return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

export interface PageCandidate {
  title: string;
  rect: Rect;
}

export function windowCandidates(
  windows: WindowCandidate[],
  monitor: Pick<MonitorInfo, 'x' | 'y'>,
  scale: number,
  page: Size,
): PageCandidate[] {
  const kept: PageCandidate[] = [];
  for (const w of windows) {
    const rect = toPageRect(w.rect, monitor, scale);
    if (rect.width <= 8 || rect.height <= 8) continue;
    const overlaps = rect.x < page.width && rect.x + rect.width > 0 && rect.y < page.height && rect.y + rect.height > 0;
    if (overlaps) kept.push({ title: w.title, rect });
  }
  return kept;
}

// The list is in Z order, topmost first, so the first hit is the window the user sees there.
export function candidateAt(candidates: PageCandidate[], p: Point): PageCandidate | null {
  return candidates.find((c) => holds(c.rect, p)) ?? null;
}

export function lastRegionOnMonitor(last: Rect | null | undefined, monitor: MonitorInfo, scale: number): Rect | null {
  if (!last) return null;
  const centre = { x: last.x + Math.floor(last.width / 2), y: last.y + Math.floor(last.height / 2) };
  if (!holds(monitor, centre)) return null;
  return toPageRect(last, monitor, scale);
}

export function clampPoint(p: Point, page: Size): Point {
  return { x: Math.min(Math.max(p.x, 0), page.width), y: Math.min(Math.max(p.y, 0), page.height) };
}

export function spanRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

export function unionWithPoint(rect: Rect, point: Point, page: Size): Rect {
  const p = clampPoint(point, page);
  const left = Math.min(rect.x, p.x);
  const top = Math.min(rect.y, p.y);
  const right = Math.max(rect.x + rect.width, p.x);
  const bottom = Math.max(rect.y + rect.height, p.y);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function moveRect(start: Rect, grab: Point, pointer: Point, page: Size): Rect {
  const x = Math.min(Math.max(pointer.x - grab.x, 0), Math.max(0, page.width - start.width));
  const y = Math.min(Math.max(pointer.y - grab.y, 0), Math.max(0, page.height - start.height));
  return { ...start, x, y };
}

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export function handlePoint(rect: Rect, handle: Handle): Point {
  const x = handle.includes('w') ? rect.x : handle.includes('e') ? rect.x + rect.width : rect.x + rect.width / 2;
  const y = handle.includes('n') ? rect.y : handle.includes('s') ? rect.y + rect.height : rect.y + rect.height / 2;
  return { x, y };
}

export function resizeRect(start: Rect, handle: Handle, pointer: Point): Rect {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  if (handle.includes('w')) left = pointer.x;
  if (handle.includes('e')) right = pointer.x;
  if (handle.includes('n')) top = pointer.y;
  if (handle.includes('s')) bottom = pointer.y;
  return spanRect({ x: left, y: top }, { x: right, y: bottom });
}

export type Arrow = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown';

// Moving keeps the selection on the page; Alt grows or shrinks it from its right or bottom edge.
export function nudgeRect(rect: Rect, arrow: Arrow, step: number, resize: boolean, page: Size): Rect {
  const dx = arrow === 'ArrowLeft' ? -step : arrow === 'ArrowRight' ? step : 0;
  const dy = arrow === 'ArrowUp' ? -step : arrow === 'ArrowDown' ? step : 0;
  if (resize) {
    return { ...rect, width: Math.max(2, rect.width + dx), height: Math.max(2, rect.height + dy) };
  }
  return moveRect(rect, { x: 0, y: 0 }, { x: rect.x + dx, y: rect.y + dy }, page);
}

// The part of the frozen picture that the core cuts for a selection: the region converted as
// every command converts it, clipped at the picture's right and bottom edges as the cut is.
// In physical pixels of this monitor's picture; none when nothing of it lies on the picture.
export function capturedArea(selection: Rect, scale: number, picture: Size): Rect | null {
  const region = toDesktopRegion(selection, { x: 0, y: 0 }, scale);
  const x = Math.max(0, region.x);
  const y = Math.max(0, region.y);
  const width = Math.min(Math.max(0, picture.width - x), region.width);
  const height = Math.min(Math.max(0, picture.height - y), region.height);
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}
