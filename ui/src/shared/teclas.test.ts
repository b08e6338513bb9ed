import { describe, expect, it } from 'vitest';
import { shortcutParts } from './teclas';

describe('shortcutParts', () => {
  it.each([
    ['Super+Shift+KeyS', ['Win', 'Shift', 'S']],
    ['CmdOrCtrl+Shift+2', ['Ctrl', 'Shift', '2']],
    ['CmdOrCtrl++2', ['Ctrl', '2']],
    ['Alt+PrintScreen', ['Alt', 'Impr Pant']],
    ['CommandOrControl+Shift+Digit2', ['Ctrl', 'Shift', '2']],
    ['Control+Numpad5', ['Ctrl', 'Num 5']],
    ['Meta+ArrowUp+ArrowDown+ArrowLeft+ArrowRight', ['Win', '↑', '↓', '←', '→']],
    ['Shift+Space', ['Shift', 'Espacio']],
    ['Escape', ['Esc']],
    ['Backslash+Slash+Comma+Period', ['\\', '/', ',', '.']],
    ['Minus+Equal+BracketLeft+BracketRight', ['-', '=', '[', ']']],
    ['F5', ['F5']],
    ['Alt+constructor', ['Alt', 'constructor']],
    ['', []],
  ])('%s', (accelerator, parts) => {
    expect(shortcutParts(accelerator)).toEqual(parts);
  });
});
