import { describe, expect, it } from 'vitest';
import type { Rect } from '../../shared/types';
import {
  candidateLabelPlace,
  magnifierBlock,
  placeCollectionBar,
  placeMagnifier,
  placeOptionsBar,
  placeToolbar,
  sizeLabelPlace,
  type ToolbarPlace,
} from './colocacion';
import { hexColor, physicalPixel } from './color';

const page = { width: 1920, height: 1080 };

describe('placeToolbar', () => {
  it.each<[string, Rect, ToolbarPlace]>([
    ['below when it fits', { x: 800, y: 100, width: 320, height: 200 }, { left: 660, top: 310, flipped: false }],
    ['exactly fitting below', { x: 800, y: 100, width: 320, height: 918 }, { left: 660, top: 1028, flipped: false }],
    ['above when below is full', { x: 800, y: 100, width: 320, height: 919 }, { left: 660, top: 38, flipped: true }],
    ['inside the bottom when neither fits', { x: 800, y: 20, width: 320, height: 1060 }, { left: 660, top: 1018, flipped: true }],
    ['centre kept 340 from the left edge', { x: 0, y: 0, width: 100, height: 100 }, { left: 40, top: 110, flipped: false }],
    ['centre kept 340 from the right edge', { x: 1850, y: 0, width: 70, height: 100 }, { left: 1280, top: 110, flipped: false }],
  ])('%s', (_name, selection, expected) => {
    expect(placeToolbar(selection, page, 600)).toEqual(expected);
  });

  it('keeps a bar wider than 680 px 8 px inside the page', () => {
    expect(placeToolbar({ x: 0, y: 0, width: 10, height: 10 }, page, 1000).left).toBe(8);
    expect(placeToolbar({ x: 1900, y: 0, width: 10, height: 10 }, page, 1000).left).toBe(912);
  });
});

describe('bars that follow the toolbar', () => {
  const below: ToolbarPlace = { left: 0, top: 500, flipped: false };
  const above: ToolbarPlace = { left: 0, top: 60, flipped: true };
  const sel = { x: 0, y: 100, width: 100, height: 300 };

  it.each([
    [below, { centreX: 210, top: 452 }],
    [above, { centreX: 210, top: -42 }],
  ])('options bar for %o', (toolbar, expected) => {
    expect(placeOptionsBar(sel, page, toolbar)).toEqual(expected);
  });

  it.each([
    ['below the toolbar', sel, below, { centreX: 252, top: 556 }],
    ['capped above the page bottom', sel, { ...below, top: 1010 }, { centreX: 252, top: 1024 }],
    ['above a flipped toolbar', { ...sel, x: 1800 }, { ...above, top: 300 }, { centreX: 1668, top: 188 }],
    ['at least 4 from the top', sel, above, { centreX: 252, top: 4 }],
    ['at the bottom without a selection', null, null, { centreX: 960, bottom: 16 }],
  ])('collection bar %s', (_name, selection, toolbar, expected) => {
    expect(placeCollectionBar(selection, page, toolbar)).toEqual(expected);
  });
});

describe('magnifier', () => {
  const picture = { width: 2880, height: 1620 };

  it.each([
    ['centred', { x: 500, y: 400 }, { sx: 489, sy: 389, cx: 11, cy: 11 }],
    ['shifted at the top-left corner', { x: 3, y: 0 }, { sx: 0, sy: 0, cx: 3, cy: 0 }],
    ['shifted at the bottom-right corner', { x: 2879, y: 1619 }, { sx: 2858, sy: 1598, cx: 21, cy: 21 }],
  ])('block %s', (_name, pixel, expected) => {
    expect(magnifierBlock(pixel, picture)).toEqual(expected);
  });

  it.each([
    ['right and below', { x: 100, y: 100 }, { x: 118, y: 118 }],
    ['left near the right edge', { x: 1800, y: 100 }, { x: 1634, y: 118 }],
    ['above near the bottom', { x: 100, y: 1000 }, { x: 118, y: 814 }],
    ['clamped in a corner', { x: 100, y: 150 }, { x: 0, y: 0 }],
  ])('box %s', (_name, pointer, expected) => {
    const small = _name.startsWith('clamped') ? { width: 200, height: 200 } : page;
    expect(placeMagnifier(pointer, small)).toEqual(expected);
  });

  it.each([
    [0, 0, 0, '#000000'],
    [255, 16, 171, '#ff10ab'],
    [10, 11, 12, '#0a0b0c'],
  ])('colour %d,%d,%d → %s', (r, g, b, text) => {
    expect(hexColor(r, g, b)).toBe(text);
  });

  it.each([
    [10.9, 1.5, 2880, 16],
    [1919.9, 1.5, 2880, 2879],
    [1920, 1.5, 2880, 2879],
    [-3, 1.5, 2880, 0],
  ])('page %d at %d over %d physical pixels → %d', (coordinate, scale, extent, pixel) => {
    expect(physicalPixel(coordinate, scale, extent)).toBe(pixel);
  });
});

describe('labels', () => {
  it.each([
    [{ x: 10, y: 27, width: 5, height: 5 }, { x: 12, y: 1 }],
    [{ x: 10, y: 26, width: 5, height: 5 }, { x: 12, y: 32 }],
  ])('size label of %o at %o', (sel, at) => {
    expect(sizeLabelPlace(sel)).toEqual(at);
  });

  it.each([
    [{ x: 10, y: 28, width: 5, height: 5 }, { x: 16, y: 34 }],
    [{ x: 10, y: 29, width: 5, height: 5 }, { x: 10, y: 5 }],
  ])('window title of %o at %o', (rect, at) => {
    expect(candidateLabelPlace(rect)).toEqual(at);
  });
});
