import { describe, expect, it } from 'vitest';
import { fakeKeyWindow } from '../../testing/teclado';
import { watchSuperKey } from '../../shared/tecla-super';
import { type PinAction, type PinPress, pinKey, pinKeyAction, pinKeyOverridesDefault, pinMouseAction, pinPath, statusLifetime } from './atajos';

const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

describe('pinKeyAction', () => {
  it.each<[string, ReturnType<typeof key>, PinAction | null]>([
    ['Escape closes', key('Escape'), 'close'],
    ['Ctrl+C copies', key('c', { ctrlKey: true }), 'copy'],
    ['Meta+C copies', key('C', { metaKey: true }), 'copy'],
    ['Ctrl+S saves', key('s', { ctrlKey: true }), 'save'],
    ['T reads the text', key('t'), 'text'],
    ['Shift+T reads the text', key('T'), 'text'],
    ['Ctrl+T does nothing', key('t', { ctrlKey: true }), null],
    ['Alt+T does nothing', key('t', { altKey: true }), null],
    ['plain C does nothing', key('c'), null],
    ['plain S does nothing', key('s'), null],
  ])('%s', (_name, input, action) => {
    expect(pinKeyAction(input)).toBe(action);
  });
});

describe('keys the engine must not handle itself', () => {
  // The engine's own copy would overwrite the clipboard that the copy command has just filled.
  it.each<[string, ReturnType<typeof key>, boolean]>([
    ['Ctrl+C', key('c', { ctrlKey: true }), true],
    ['Meta+C', key('c', { metaKey: true }), true],
    ['Ctrl+S', key('s', { ctrlKey: true }), true],
    ['Escape', key('Escape'), false],
    ['T', key('t'), false],
  ])('%s: default prevented %s', (_name, input, prevented) => {
    const action = pinKeyAction(input);
    expect(action).not.toBeNull();
    expect(pinKeyOverridesDefault(action!)).toBe(prevented);
  });
});

describe('closing by double click', () => {
  // What the engine sends for a burst of clicks with this button; `dblclick` after the second.
  const burst = (clicks: number, button = 0): PinPress[] =>
    Array.from({ length: clicks }, (_, i) => i + 1).flatMap((detail) => [
      { type: 'mousedown', button, detail },
      { type: 'mouseup', button, detail },
      { type: 'click', button, detail },
      ...(detail === 2 ? [{ type: 'dblclick', button, detail }] : []),
    ]);
  const closes = (events: PinPress[]) => events.filter((e) => pinMouseAction(e) === 'close').length;

  it.each<[string, PinPress[], number]>([
    ['a single click', burst(1), 0],
    ['a double click', burst(2), 1],
    ['a double click whose release and dblclick never arrive (a window move took them)', [{ type: 'mousedown', button: 0, detail: 1 }, { type: 'mousedown', button: 0, detail: 2 }], 1],
    ['a triple click', burst(3), 1],
    ['a right double click', burst(2, 2), 0],
    ['a middle double click', burst(2, 1), 0],
  ])('%s closes %d time(s)', (_name, events, count) => {
    expect(closes(events)).toBe(count);
  });
});

describe('pin page details', () => {
  it.each([
    [false, 1400],
    [true, 3000],
  ])('a status with malo=%s lasts %d ms', (malo, ms) => {
    expect(statusLifetime(malo)).toBe(ms);
  });

  it.each([
    ['?imagen=%2Fhome%2Fu%2F.cache%2Fpavolkin%2Fpins%2Fpin%201.png', '/home/u/.cache/pavolkin/pins/pin 1.png'],
    ['?imagen=a%26b.png&x=1', 'a&b.png'],
    ['', ''],
  ])('the path of %s is %s', (search, path) => {
    expect(pinPath(search)).toBe(path);
  });
});

describe('the Windows key as the Linux engine reports it', () => {
  // Super arrives as a key of its own; the letter pressed with it has metaKey false.
  it('Super then a letter acts as Windows key + letter, until the key is up or the window blurred', () => {
    const w = fakeKeyWindow();
    const superKey = watchSuperKey(w.target);
    const act = (k: string) => pinKeyAction(pinKey(key(k), superKey));

    w.down('Super');
    expect([act('c'), act('s'), act('t')]).toEqual(['copy', 'save', null]);
    w.up('Super');
    expect([act('c'), act('s'), act('t')]).toEqual([null, null, 'text']);

    w.down('Super');
    w.blur();
    expect([act('c'), act('t')]).toEqual([null, 'text']);
  });
});
