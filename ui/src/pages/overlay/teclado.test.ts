import { describe, expect, it } from 'vitest';
import { decideKey, type KeyAction } from './teclado';

const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean }> = {}) => ({
  key: k,
  ctrl: false,
  shift: false,
  alt: false,
  ...mods,
});

describe('decideKey', () => {
  it.each<[string, ReturnType<typeof key>, boolean, KeyAction | null]>([
    ['Escape leaves', key('Escape'), false, { kind: 'cancel' }],
    ['Escape drops the tool first', key('Escape'), true, { kind: 'dropTool' }],
    ['Enter copies', key('Enter'), false, { kind: 'capture', action: 'copy' }],
    ['arrow moves by 1', key('ArrowLeft'), false, { kind: 'nudge', arrow: 'ArrowLeft', step: 1, resize: false }],
    ['Shift+arrow moves by 10', key('ArrowDown', { shift: true }), false, { kind: 'nudge', arrow: 'ArrowDown', step: 10, resize: false }],
    ['Alt+arrow resizes', key('ArrowRight', { alt: true }), false, { kind: 'nudge', arrow: 'ArrowRight', step: 1, resize: true }],
    ['Ctrl+Z undoes', key('z', { ctrl: true }), false, { kind: 'undo' }],
    ['Ctrl+Shift+Z redoes', key('Z', { ctrl: true, shift: true }), false, { kind: 'redo' }],
    ['Ctrl+Y redoes', key('y', { ctrl: true }), false, { kind: 'redo' }],
    ['Ctrl+S saves', key('s', { ctrl: true }), false, { kind: 'capture', action: 'save_as' }],
    ['Ctrl+Shift+S saves', key('S', { ctrl: true, shift: true }), false, { kind: 'capture', action: 'save_as' }],
    ['Ctrl+A takes the page', key('a', { ctrl: true }), false, { kind: 'wholePage' }],
    ['A pins', key('a'), false, { kind: 'capture', action: 'pin' }],
    ['Shift+A still pins', key('A', { shift: true }), false, { kind: 'capture', action: 'pin' }],
    ['T reads text', key('t'), false, { kind: 'capture', action: 'text' }],
    ['Ctrl+T reads text too', key('t', { ctrl: true }), false, { kind: 'capture', action: 'text' }],
    ['C copies the colour', key('c'), false, { kind: 'copyColor' }],
    ['Ctrl+C copies the colour', key('c', { ctrl: true }), false, { kind: 'copyColor' }],
    ['P toggles whole screen', key('P', { shift: true }), false, { kind: 'toggleFullScreen' }],
    ['B toggles the flow', key('b', { ctrl: true }), false, { kind: 'toggleFlow' }],
    ['R takes the last region', key('r'), false, { kind: 'lastRegion' }],
    ['0 takes all screens', key('0'), false, { kind: 'allScreens' }],
    ['2 asks screen 2', key('2', { ctrl: true }), false, { kind: 'takeScreen', screen: 2 }],
    ['9 asks screen 9', key('9'), false, { kind: 'takeScreen', screen: 9 }],
    ['plain Z does nothing', key('z'), false, null],
    ['S without Ctrl does nothing', key('s'), false, null],
    ['other keys do nothing', key('F5'), false, null],
  ])('%s', (_name, input, toolActive, expected) => {
    expect(decideKey(input, toolActive)).toEqual(expected);
  });
});
