import { clamp } from '../../../shared/format';

export interface StripWheel {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages, as `WheelEvent.deltaMode` */
  deltaMode: number;
  ctrlKey: boolean;
}

export interface StripBox {
  scrollLeft: number;
  scrollWidth: number;
  clientWidth: number;
}

export const LINE_STEP = 32;

/**
 * The strip's new scroll position for a wheel turn over it, or null when the turn is left to the
 * browser: the strip fits its box, or Ctrl is held (zoom).
 */
export function stripScrollTarget(wheel: StripWheel, box: StripBox): number | null {
  const range = box.scrollWidth - box.clientWidth;
  if (wheel.ctrlKey || range <= 0) return null;
  const delta = Math.abs(wheel.deltaX) > Math.abs(wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
  const unit = wheel.deltaMode === 1 ? LINE_STEP : wheel.deltaMode === 2 ? box.clientWidth : 1;
  return clamp(box.scrollLeft + delta * unit, 0, range);
}

/** How near the strip's visible part a tile must come before its picture is read. */
export const TILE_MARGIN_PX = 64;

export interface TileWatcher {
  watch(element: Element, id: string): void;
  disconnect(): void;
}

type ObserverFactory = (
  callback: IntersectionObserverCallback,
  options: IntersectionObserverInit,
) => Pick<IntersectionObserver, 'observe' | 'unobserve' | 'disconnect'>;

/** The browser's visibility observer, or null where there is none. */
export function browserObserver(): ObserverFactory | null {
  const Observer = globalThis.IntersectionObserver;
  return Observer === undefined ? null : (callback, options) => new Observer(callback, options);
}

/**
 * Tells `onSeen` once per tile when it comes within the margin of the strip's visible part; a
 * browser that cannot observe that tells at once.
 */
export function createTileWatcher(
  root: Element,
  onSeen: (id: string) => void,
  observer: ObserverFactory | null = browserObserver(),
): TileWatcher {
  if (observer === null) {
    return { watch: (_element, id) => onSeen(id), disconnect: () => undefined };
  }
  const ids = new Map<Element, string>();
  const watching = observer(
    (entries) => {
      for (const entry of entries) {
        const id = ids.get(entry.target);
        if (!entry.isIntersecting || id === undefined) continue;
        watching.unobserve(entry.target);
        ids.delete(entry.target);
        onSeen(id);
      }
    },
    { root, rootMargin: `${TILE_MARGIN_PX}px` },
  );
  return {
    watch(element, id) {
      if (ids.get(element) === id) return;
      ids.set(element, id);
      watching.observe(element);
    },
    disconnect() {
      ids.clear();
      watching.disconnect();
    },
  };
}
