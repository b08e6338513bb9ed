import { errorText } from '../../shared/errors';
import type { OverlayPayload } from '../../shared/types';

export const PNG_EMPTY = 'el PNG ha llegado vacio';
export const PNG_FALLBACK_WARNING = 'el PNG del congelado ha fallado, se pide sin comprimir';

// The words the loader reports a failure in.
export { errorText };

export interface LoadDeps<Picture> {
  monitorIndex: number;
  /** false once a newer load has started: this one must stop at its next step */
  isCurrent(): boolean;
  mark(etapa: string): void;
  bootstrap(monitorId: number): Promise<OverlayPayload>;
  freezePng(monitorId: number): Promise<ArrayBuffer | null | undefined>;
  freezeBytes(monitorId: number): Promise<ArrayBuffer>;
  warn(message: string): void;
  paint(bytes: ArrayBuffer, type: 'image/png' | 'image/bmp'): Promise<Picture>;
  /** the picture drawn ahead for this monitor and capture, given once; null when there is none */
  takePrepared?(monitorId: number, generation: number): Promise<Picture> | null;
  /** a picture drawn for a load that was overtaken before it could show it */
  discard?(picture: Picture): void;
}

/** A frozen picture fetched and drawn before its payload came, for one monitor of one capture. */
export interface Prepared<Picture> {
  monitorId: number;
  generation: number;
  picture: Promise<Picture>;
}

/** The picture drawn ahead when it is this monitor's of this capture; null otherwise. */
export function matchingPicture<Picture>(
  ahead: Prepared<Picture> | null,
  monitorId: number,
  generation: number,
): Promise<Picture> | null {
  return ahead && ahead.monitorId === monitorId && ahead.generation === generation ? ahead.picture : null;
}

export function preparePicture<Picture>(
  deps: Pick<LoadDeps<Picture>, 'freezePng' | 'freezeBytes' | 'warn' | 'paint'>,
  monitorId: number,
  generation: number,
): Prepared<Picture> {
  const picture = fetchPicture(deps, monitorId).then((p) => deps.paint(p.bytes, p.type));
  // A failure here is not the page's error: the load fetches again and reports its own.
  picture.catch(() => {});
  return { monitorId, generation, picture };
}

export interface LoadSink<Picture> {
  reset(): void;
  applyPayload(payload: OverlayPayload): void;
  pictureReady(picture: Picture): void;
  fail(text: string): void;
}

async function fetchPicture<Picture>(
  deps: Pick<LoadDeps<Picture>, 'freezePng' | 'freezeBytes' | 'warn'>,
  monitorId: number,
) {
  try {
    const png = await deps.freezePng(monitorId);
    if (!(png instanceof ArrayBuffer) || png.byteLength === 0) throw new Error(PNG_EMPTY);
    return { bytes: png, type: 'image/png' as const };
  } catch {
    deps.warn(PNG_FALLBACK_WARNING);
    return { bytes: await deps.freezeBytes(monitorId), type: 'image/bmp' as const };
  }
}

export async function loadOverlay<Picture>(
  given: OverlayPayload | null,
  deps: LoadDeps<Picture>,
  sink: LoadSink<Picture>,
): Promise<void> {
  const markId = given?.monitor.id ?? deps.monitorIndex;
  deps.mark(`js-evento-${markId}`);
  sink.reset();
  try {
    const payload = given ?? (await deps.bootstrap(deps.monitorIndex));
    if (!deps.isCurrent()) return;
    sink.applyPayload(payload);
    const id = payload.monitor.id;
    const ahead = deps.takePrepared?.(id, payload.generation);
    const early = ahead ? await ahead.catch(() => null) : null;
    if (!deps.isCurrent()) {
      if (early !== null) deps.discard?.(early);
      return;
    }
    let painted: Picture;
    if (early !== null) {
      deps.mark(`js-bytes-${id}`);
      painted = early;
    } else {
      const picture = await fetchPicture(deps, id);
      if (!deps.isCurrent()) return;
      deps.mark(`js-bytes-${id}`);
      painted = await deps.paint(picture.bytes, picture.type);
      if (!deps.isCurrent()) {
        deps.discard?.(painted);
        return;
      }
    }
    sink.pictureReady(painted);
    deps.mark(`js-canvas-${id}`);
  } catch (error) {
    if (deps.isCurrent()) sink.fail(errorText(error));
  }
}

// The page address carries its monitor as "?monitor=N"; anything unusable means the first one.
export function monitorIndexFrom(search: string): number {
  const raw = new URLSearchParams(search).get('monitor');
  if (raw === null || !/^\d+$/.test(raw.trim())) return 0;
  return Number(raw.trim());
}
