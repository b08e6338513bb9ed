import { describe, expect, it } from 'vitest';
import { type HoverEvent, hoverAtOpen, hoverReducer } from './resalte';

const move = (x: number, y: number): HoverEvent => ({ type: 'move', x, y });
const opened: HoverEvent = { type: 'opened' };
const hidden: HoverEvent = { type: 'hidden' };

describe('tray menu hover highlight', () => {
  it.each<[string, HoverEvent[], boolean]>([
    ['nothing yet', [], false],
    ['opened under a resting pointer that the engine reports once', [opened, move(900, 700)], false],
    ['the same place reported again', [opened, move(900, 700), move(900, 700)], false],
    ['the pointer then moves', [opened, move(900, 700), move(901, 700)], true],
    ['it keeps moving', [opened, move(900, 700), move(901, 700), move(901, 700), move(930, 720)], true],
    ['hidden after use', [opened, move(900, 700), move(910, 705), hidden], false],
    ['reopened after use', [opened, move(900, 700), move(910, 705), hidden, opened], false],
    ['reopened, pointer still where it clicked', [opened, move(900, 700), move(910, 705), opened, move(910, 705)], false],
    ['reopened, pointer moved on', [opened, move(900, 700), move(910, 705), opened, move(910, 705), move(910, 706)], true],
  ])('%s: highlighted %s', (_name, events, armed) => {
    expect(events.reduce(hoverReducer, hoverAtOpen).armed).toBe(armed);
  });

  it('keeps the same state object when nothing changes, so the menu does not render again', () => {
    const armed = [move(1, 1), move(2, 2)].reduce(hoverReducer, hoverAtOpen);
    expect(hoverReducer(armed, move(3, 3))).toBe(armed);
    expect(hoverReducer(hoverAtOpen, opened)).toBe(hoverAtOpen);
    const resting = hoverReducer(hoverAtOpen, move(5, 5));
    expect(hoverReducer(resting, move(5, 5))).toBe(resting);
  });
});
