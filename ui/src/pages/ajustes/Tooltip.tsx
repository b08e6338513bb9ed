import { CircleHelp, type LucideIcon } from 'lucide-react';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslate } from '../../shared/ipc';
import { type Place, placeTooltip } from './colocacion';

// The row's icon doubles as the button that explains the setting. The tooltip lives at the end of
// the body: the cards blur their backdrop, which would make them the frame of anything fixed
// inside them and clip it.
export function HelpButton(props: { icon?: LucideIcon; explanation: string }) {
  const { icon: Icon = CircleHelp, explanation } = props;
  const translate = useTranslate();
  const id = useId();
  const buttonRef = useRef<HTMLButtonElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<Place | null>(null);

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    const position = () => {
      const button = buttonRef.current;
      const tip = tipRef.current;
      if (!button || !tip) return;
      const rect = button.getBoundingClientRect();
      setPlace(
        placeTooltip(
          { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
          { width: tip.offsetWidth, height: tip.offsetHeight },
          { width: window.innerWidth, height: window.innerHeight },
        ),
      );
    };
    position();
    window.addEventListener('resize', position);
    window.addEventListener('scroll', position, true);
    return () => {
      window.removeEventListener('resize', position);
      window.removeEventListener('scroll', position, true);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        aria-label={translate('Qué hace este ajuste')}
        aria-describedby={open ? id : undefined}
        onMouseEnter={() => setOpen(true)}
        onMouseLeave={() => setOpen(false)}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        className="grid size-8 shrink-0 cursor-help place-items-center rounded-lg bg-hueco text-apagado transition-colors duration-120 hover:bg-marca/15 hover:text-marca"
      >
        <Icon size={16} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div
            ref={tipRef}
            id={id}
            role="tooltip"
            style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }}
            className="pointer-events-none fixed z-50 w-max max-w-[19rem] rounded-lg border border-linea-fuerte bg-flotante px-3 py-2 text-[12px] leading-[1.45] text-texto shadow-float"
          >
            {explanation}
          </div>,
          document.body,
        )}
    </>
  );
}

export function RowIcon({ icon: Icon }: { icon?: LucideIcon }) {
  return (
    <span className="grid size-8 shrink-0 place-items-center rounded-lg bg-hueco text-apagado" aria-hidden="true">
      {Icon ? <Icon size={16} /> : null}
    </span>
  );
}
