export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Place {
  left: number;
  top: number;
}

const TOOLTIP_GAP = 8;

// Under the help button, kept inside the window; flipped above when it would run off the bottom.
export function placeTooltip(button: Box, tooltip: Size, window: Size): Place {
  const left = Math.max(TOOLTIP_GAP, Math.min(button.left, window.width - tooltip.width - TOOLTIP_GAP));
  let top = button.top + button.height + TOOLTIP_GAP;
  if (top + tooltip.height > window.height - TOOLTIP_GAP) {
    top = Math.max(TOOLTIP_GAP, button.top - TOOLTIP_GAP - tooltip.height);
  }
  return { left, top };
}

export const TOUR_CARD_WIDTH = 330;
export const TOUR_CARD_START_HEIGHT = 180;
const TOUR_MARGIN = 14;

// When the window is too small for the card, the low bound wins instead of the card running off
// the left or top edge.
export function tourClamp(value: number, lo: number, hi: number): number {
  return Math.min(Math.max(value, lo), Math.max(lo, hi));
}

export function placeTourCard(target: Box | null, cardHeight: number, window: Size): Place {
  const m = TOUR_MARGIN;
  const w = TOUR_CARD_WIDTH;
  if (!target) return { left: (window.width - w) / 2, top: (window.height - cardHeight) / 2 };

  const bottom = target.top + target.height;
  const right = target.left + target.width;
  const left = tourClamp(target.left + target.width / 2 - w / 2, m, window.width - w - m);
  if (bottom + m + cardHeight + m <= window.height) return { left, top: bottom + m };
  if (target.top - m - cardHeight >= m) return { left, top: target.top - m - cardHeight };

  const beside = right + m + w + m <= window.width ? right + m : Math.max(m, target.left - w - m);
  const top = tourClamp(target.top + target.height / 2 - cardHeight / 2, m, window.height - cardHeight - m);
  return { left: beside, top };
}
