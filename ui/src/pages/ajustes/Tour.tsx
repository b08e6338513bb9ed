import { X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslate } from '../../shared/ipc';
import { type Box, placeTourCard, TOUR_CARD_START_HEIGHT, TOUR_CARD_WIDTH } from './colocacion';
import { type SettingsTab, TARGET_SEARCH_FRAMES, tourKey, tourStops } from './tour';

const RING_PADDING = 6;

// The ring stays a hair inside the window so that a full-width target (the tab row) keeps all four
// sides visible.
function ringBox(target: Box, win: { width: number; height: number }) {
  const left = Math.max(target.left - RING_PADDING, 2);
  const top = Math.max(target.top - RING_PADDING, 2);
  const right = Math.min(target.left + target.width + RING_PADDING, win.width - 2);
  const bottom = Math.min(target.top + target.height + RING_PADDING, win.height - 2);
  return { left, top, width: Math.max(right - left, 0), height: Math.max(bottom - top, 0) };
}

function viewport() {
  return { width: window.innerWidth, height: window.innerHeight };
}

export function SettingsTour(props: { onTab: (tab: SettingsTab) => void; onClose: () => void }) {
  const translate = useTranslate();
  const [index, setIndexState] = useState(0);
  // Read by the key handler, so that two presses before the next render both count.
  const indexRef = useRef(0);
  const setIndex = (next: number) => {
    indexRef.current = next;
    setIndexState(next);
  };
  const [target, setTarget] = useState<Box | null>(null);
  const [win, setWin] = useState(viewport);
  const [cardHeight, setCardHeight] = useState(TOUR_CARD_START_HEIGHT);
  const cardRef = useRef<HTMLDivElement>(null);
  const primaryRef = useRef<HTMLButtonElement>(null);
  const callbacks = useRef(props);
  useEffect(() => {
    callbacks.current = props;
  });

  const stop = tourStops[index];
  const last = index === tourStops.length - 1;

  // The tab switch renders after this effect, so the target of a stop on another tab shows up
  // a frame or two later; a target that never does leaves the card centred over a dimmed window.
  useEffect(() => {
    callbacks.current.onTab(stop.tab);
    let element: Element | null = null;
    let frame = 0;
    let tries = 0;
    const measure = () => {
      setWin(viewport());
      if (!element || !element.isConnected) {
        setTarget(null);
        return;
      }
      const rect = element.getBoundingClientRect();
      setTarget({ left: rect.left, top: rect.top, width: rect.width, height: rect.height });
    };
    const look = () => {
      element = document.querySelector(`[data-tour="${stop.target}"]`);
      if (element) {
        element.scrollIntoView({ block: 'nearest' });
        measure();
      } else if (tries < TARGET_SEARCH_FRAMES) {
        tries += 1;
        frame = requestAnimationFrame(look);
      }
    };
    setTarget(null);
    look();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [stop]);

  useLayoutEffect(() => {
    const card = cardRef.current;
    if (!card) return;
    const observer = new ResizeObserver(() => setCardHeight(card.offsetHeight));
    observer.observe(card);
    setCardHeight(card.offsetHeight);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    primaryRef.current?.focus();
  }, [index]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const outcome = tourKey(e.key, indexRef.current, tourStops.length);
      if (!outcome) return;
      e.preventDefault();
      if (outcome.kind === 'close') callbacks.current.onClose();
      else {
        indexRef.current = outcome.index;
        setIndexState(outcome.index);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const place = placeTourCard(target, cardHeight, win);

  return (
    <div className="fixed inset-0 z-40">
      {target ? (
        <div
          aria-hidden="true"
          className="pointer-events-none absolute rounded-[11px] transition-[left,top,width,height] duration-200 ease-out"
          style={{
            ...ringBox(target, win),
            boxShadow: '0 0 0 2px var(--color-marca), 0 0 0 9999px rgba(0,0,0,0.72)',
          }}
        />
      ) : (
        <div aria-hidden="true" className="pointer-events-none absolute inset-0 bg-black/70" />
      )}
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-tour-title"
        className="absolute flex flex-col gap-3 rounded-xl border border-linea-fuerte bg-flotante p-4 text-titulo shadow-float transition-[left,top] duration-200 ease-out"
        style={{ width: TOUR_CARD_WIDTH, left: place.left, top: place.top }}
      >
        <div className="flex items-start gap-3">
          <h2 id="settings-tour-title" className="min-w-0 flex-1 pt-0.5 text-[14px] leading-snug font-semibold">
            {translate(stop.title)}
          </h2>
          <button
            type="button"
            aria-label={translate('Cerrar el tour')}
            title={translate('Cerrar el tour')}
            onClick={() => callbacks.current.onClose()}
            className="-mt-1 -mr-1 grid size-7 shrink-0 place-items-center rounded-md text-apagado transition-colors hover:bg-realce hover:text-titulo"
          >
            <X size={15} aria-hidden="true" />
          </button>
        </div>
        <p className="text-[12.5px] leading-[1.55] text-suave">{translate(stop.text)}</p>
        <div className="mt-1 flex items-center gap-2">
          <div className="flex min-w-0 flex-1 items-center gap-1" aria-hidden="true">
            {tourStops.map((s, i) => (
              <span
                key={s.id}
                className={`h-1.5 rounded-full transition-all duration-200 ${i === index ? 'w-4 bg-marca' : 'w-1.5 bg-activo'}`}
              />
            ))}
          </div>
          {index > 0 ? (
            <button
              type="button"
              onClick={() => setIndex(Math.max(indexRef.current - 1, 0))}
              className="h-[30px] rounded-md px-3 text-[12px] font-medium text-suave transition-colors hover:bg-realce hover:text-titulo"
            >
              {translate('Atrás')}
            </button>
          ) : null}
          <button
            ref={primaryRef}
            type="button"
            onClick={() => (last ? callbacks.current.onClose() : setIndex(indexRef.current + 1))}
            className="h-[30px] rounded-md bg-marca px-3.5 text-[12px] font-semibold text-white transition-[filter] hover:brightness-110"
          >
            {translate(last ? 'Listo' : 'Siguiente')}
          </button>
        </div>
      </div>
    </div>
  );
}
