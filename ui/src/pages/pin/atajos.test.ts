import { describe, expect, it } from 'vitest';
import { type PinAction, pinKeyAction, pinPath, statusLifetime } from './atajos';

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
