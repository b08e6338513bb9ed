import { useTranslate } from '../../shared/ipc';
import type { Rect } from '../../shared/types';
import { candidateLabelPlace } from './colocacion';
import { candidateAt, type PageCandidate } from './geometria';
import { type PointerStore, usePointer } from './puntero';

// What the page offers under an idle pointer: the window it would pick, or else the last region.
export function Hints({ store, candidates, lastRegion }: { store: PointerStore; candidates: PageCandidate[]; lastRegion: Rect | null }) {
  const translate = useTranslate();
  const pointer = usePointer(store);
  const candidate = candidateAt(candidates, pointer);
  if (candidate) {
    const { rect, title } = candidate;
    const label = candidateLabelPlace(rect);
    return (
      <>
        <div
          className="pointer-events-none absolute border border-white/45 bg-white/[0.06]"
          style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
        />
        {title !== '' && (
          <div
            className="pointer-events-none absolute max-w-[360px] truncate rounded bg-neutral-900/85 px-1.5 py-0.5 text-xs text-white"
            style={{ left: label.x, top: label.y }}
          >
            {title}
          </div>
        )}
      </>
    );
  }
  if (!lastRegion) return null;
  return (
    <div
      className="pointer-events-none absolute border border-dashed border-white/80"
      style={{ left: lastRegion.x, top: lastRegion.y, width: lastRegion.width, height: lastRegion.height }}
    >
      <div className="absolute left-1 top-1 flex items-center gap-1 rounded bg-neutral-900/85 px-1.5 py-0.5 text-[11px] whitespace-nowrap text-white">
        <kbd className="rounded border border-white/30 px-1 font-sans text-[10px]">R</kbd>
        {translate('la de antes')}
      </div>
    </div>
  );
}
