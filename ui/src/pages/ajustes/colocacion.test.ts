import { describe, expect, it } from 'vitest';
import { placeTooltip, placeTourCard, tourClamp } from './colocacion';

const WINDOW = { width: 840, height: 640 };

describe('placeTooltip', () => {
  const TIP = { width: 300, height: 80 };
  it.each([
    { name: 'room below', button: { left: 40, top: 100, width: 28, height: 28 }, at: { left: 40, top: 136 } },
    { name: 'near the right edge', button: { left: 700, top: 100, width: 28, height: 28 }, at: { left: 532, top: 136 } },
    { name: 'left of the window', button: { left: -20, top: 100, width: 28, height: 28 }, at: { left: 8, top: 136 } },
    // Would end at 640 - 8 exactly: still fits below.
    { name: 'ends exactly 8 above the bottom', button: { left: 40, top: 516, width: 28, height: 28 }, at: { left: 40, top: 552 } },
    { name: 'one pixel too low, flips above', button: { left: 40, top: 517, width: 28, height: 28 }, at: { left: 40, top: 429 } },
    { name: 'flipped but no room above either', button: { left: 40, top: 60, width: 28, height: 560 }, at: { left: 40, top: 8 } },
  ])('$name', ({ button, at }) => {
    expect(placeTooltip(button, TIP, WINDOW)).toEqual(at);
  });

  it('keeps the low bound on a window narrower than the tooltip', () => {
    expect(placeTooltip({ left: 100, top: 10, width: 28, height: 28 }, TIP, { width: 200, height: 640 }).left).toBe(8);
  });
});

describe('tourClamp', () => {
  it.each([
    { v: 50, lo: 14, hi: 100, out: 50 },
    { v: 5, lo: 14, hi: 100, out: 14 },
    { v: 500, lo: 14, hi: 100, out: 100 },
    // An inverted range keeps the low bound, unlike a plain clamp that would give hi.
    { v: 50, lo: 14, hi: -20, out: 14 },
  ])('clamp($v, $lo, $hi) = $out', ({ v, lo, hi, out }) => {
    expect(tourClamp(v, lo, hi)).toBe(out);
  });
});

describe('placeTourCard', () => {
  const CARD = 180;
  it.each([
    { name: 'no target: centred', target: null, at: { left: 255, top: 230 } },
    { name: 'room below', target: { left: 100, top: 50, width: 400, height: 40 }, at: { left: 135, top: 104 } },
    { name: 'left edge clamped', target: { left: 0, top: 50, width: 60, height: 40 }, at: { left: 14, top: 104 } },
    { name: 'right edge clamped', target: { left: 780, top: 50, width: 60, height: 40 }, at: { left: 496, top: 104 } },
    // bottom 432 + 14 + 180 + 14 = 640: still below.
    { name: 'just fits below', target: { left: 100, top: 392, width: 400, height: 40 }, at: { left: 135, top: 446 } },
    { name: 'above', target: { left: 100, top: 393, width: 400, height: 40 }, at: { left: 135, top: 199 } },
    // Tall target filling the height: beside it, right when there is room.
    { name: 'beside, right', target: { left: 20, top: 100, width: 300, height: 440 }, at: { left: 334, top: 230 } },
    { name: 'beside, left', target: { left: 480, top: 100, width: 340, height: 440 }, at: { left: 136, top: 230 } },
    { name: 'beside, left bound', target: { left: 200, top: 100, width: 620, height: 440 }, at: { left: 14, top: 230 } },
    // A target running past the bottom: centred on it would put the card at 510.
    { name: 'beside, clamped vertically', target: { left: 20, top: 100, width: 300, height: 1000 }, at: { left: 334, top: 446 } },
  ])('$name', ({ target, at }) => {
    expect(placeTourCard(target, CARD, WINDOW)).toEqual(at);
  });

  it('keeps the card at the margin when the window is shorter than the card', () => {
    const at = placeTourCard({ left: 20, top: 10, width: 100, height: 100 }, 300, { width: 840, height: 200 });
    expect(at).toEqual({ left: 134, top: 14 });
  });
});
