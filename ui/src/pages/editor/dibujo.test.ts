import { describe, expect, it } from 'vitest';
import type { Anotacion } from '../../shared/types';
import { dragTo, type EditorTool, finishDrag, pointIn, press } from './dibujo';

const at = (x: number, y: number) => ({ x, y });
const blue = '#0a9bff';

describe('pointer positions', () => {
  const layer = { left: 100, top: 50, width: 400, height: 200 };
  it.each([
    [300, 150, at(0.5, 0.5)],
    [100, 50, at(0, 0)],
    [50, 400, at(0, 1)],
    [900, 0, at(1, 0)],
  ])('(%d, %d) is %o of the layer', (x, y, point) => {
    expect(pointIn(x, y, layer)).toEqual(point);
  });

  it('a layer without size gives the corner', () => {
    expect(pointIn(300, 150, { left: 0, top: 0, width: 0, height: 300 })).toEqual(at(0, 0));
  });
});

describe('a press with a tool', () => {
  it.each([
    ['an empty text', ''],
    ['a blank text', '  \t '],
  ])('with the text tool and %s adds nothing', (_name, text) => {
    expect(press('text', at(0.3, 0.4), blue, text, [])).toBeNull();
  });

  it('with the text tool adds the text as typed, once per click', () => {
    expect(press('text', at(0.3, 0.4), blue, ' hola ', [])).toEqual({
      add: { kind: 'text', x1: 0.3, y1: 0.4, x2: 0.3, y2: 0.4, color: blue, text: ' hola ' },
    });
  });

  it('with the step tool numbers one past the steps already drawn', () => {
    const list: Anotacion[] = [
      { kind: 'step', x1: 0, y1: 0, x2: 0, y2: 0, text: '1' },
      { kind: 'box', x1: 0, y1: 0, x2: 0.5, y2: 0.5, text: '' },
      { kind: 'step', x1: 0, y1: 0, x2: 0, y2: 0, text: '2' },
      { kind: 'text', x1: 0, y1: 0, x2: 0, y2: 0, text: '7' },
    ];
    expect(press('step', at(0.6, 0.7), blue, '', list)).toEqual({
      add: { kind: 'step', x1: 0.6, y1: 0.7, x2: 0.6, y2: 0.7, color: blue, text: '3' },
    });
  });

  it.each<[EditorTool, string]>([
    ['arrow', blue],
    ['box', blue],
    ['blur', blue],
    ['highlight', '#fbbf24'],
  ])('with %s starts a drag in %s', (tool, colour) => {
    expect(press(tool, at(0.2, 0.2), blue, 'ignored', [])).toEqual({
      pending: { kind: tool, x1: 0.2, y1: 0.2, x2: 0.2, y2: 0.2, color: colour, text: '' },
    });
  });
});

describe('the end of a drag', () => {
  const start = { kind: 'box', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5, color: blue, text: '' };
  it.each([
    ['a click', at(0.5, 0.5), false],
    ['just under 1 % both ways', at(0.5099, 0.4901), false],
    ['just over 1 % across', at(0.5101, 0.5), true],
    ['just over 1 % down', at(0.5, 0.4899), true],
  ])('%s: kept %s', (_name, end, kept) => {
    const drawn = dragTo(start, end);
    expect(drawn).toMatchObject({ x1: 0.5, y1: 0.5, x2: end.x, y2: end.y });
    expect(finishDrag(drawn)).toBe(kept ? drawn : null);
  });
});
