import { describe, expect, it } from 'vitest';
import { watchSuperKey, windowsKeyDown } from '../../shared/tecla-super';
import { fakeKeyWindow } from '../../testing/teclado';
import { createCloser } from './cierre';
import type { EditorTool } from './dibujo';
import { type EditorKey, type EditorKeyPress, type EditorKeyState, editorKey, isTextField } from './teclas';

const idle: EditorKeyState = { cropMode: false, tool: null };
const k = (key: string, mods: Partial<EditorKeyPress> = {}): EditorKeyPress => ({
  key,
  ctrl: false,
  shift: false,
  windows: false,
  inTextField: false,
  ...mods,
});

describe('keys on the picture', () => {
  it.each<[string, EditorKeyPress, EditorKey | null]>([
    ['1', k('1'), { kind: 'tool', tool: 'arrow' }],
    ['2', k('2'), { kind: 'tool', tool: 'box' }],
    ['3', k('3'), { kind: 'tool', tool: 'text' }],
    ['4', k('4'), { kind: 'tool', tool: 'highlight' }],
    ['5', k('5'), { kind: 'tool', tool: 'step' }],
    ['6', k('6'), { kind: 'tool', tool: 'blur' }],
    ['7', k('7'), null],
    ['Ctrl+1', k('1', { ctrl: true }), null],
    ['C', k('c'), { kind: 'crop' }],
    ['Shift+C', k('C', { shift: true }), { kind: 'crop' }],
    ['Ctrl+C', k('c', { ctrl: true }), null],
    ['Ctrl+Z', k('z', { ctrl: true }), { kind: 'undo' }],
    ['Z', k('z'), null],
    ['Ctrl+S', k('s', { ctrl: true }), { kind: 'export' }],
    ['Ctrl+Shift+S', k('S', { ctrl: true, shift: true }), { kind: 'saveAs' }],
    ['S', k('s'), null],
  ])('%s', (_name, press, action) => {
    expect(editorKey(press, idle)).toEqual(action);
  });
});

describe('keys while typing in a field', () => {
  // The width field has the focus: saving still works, typing stays typing.
  const typing = { inTextField: true };
  it.each<[string, EditorKeyPress, EditorKey | null]>([
    ['Ctrl+S exports', k('s', { ...typing, ctrl: true }), { kind: 'export' }],
    ['Ctrl+Shift+S saves as', k('S', { ...typing, ctrl: true, shift: true }), { kind: 'saveAs' }],
    ...['1', '2', '3', '4', '5', '6'].map((d): [string, EditorKeyPress, null] => [`digit ${d} selects no tool`, k(d, typing), null]),
    ['C does not crop', k('c', typing), null],
    ['Ctrl+Z is the field\'s own undo', k('z', { ...typing, ctrl: true }), null],
    ['Escape leaves the editor open', k('Escape', typing), null],
  ])('%s', (_name, press, action) => {
    expect(editorKey(press, { cropMode: true, tool: 'box' })).toEqual(action);
  });

  it.each([
    ['a number field', { tagName: 'INPUT', type: 'number' }, true],
    ['a text field', { tagName: 'input', type: 'text' }, true],
    ['an input without a type', { tagName: 'INPUT' }, true],
    ['a text area', { tagName: 'TEXTAREA' }, true],
    ['an editable block', { tagName: 'DIV', isContentEditable: true }, true],
    ['a slider', { tagName: 'INPUT', type: 'range' }, false],
    ['a check box', { tagName: 'INPUT', type: 'checkbox' }, false],
    ['a button', { tagName: 'BUTTON' }, false],
    ['the page body', { tagName: 'BODY', isContentEditable: false }, false],
    ['nothing', null, false],
  ])('%s takes typing: %s', (_name, element, typed) => {
    expect(isTextField(element)).toBe(typed);
  });
});

describe('Escape', () => {
  it('leaves crop mode, then drops the tool, then closes the editor after discarding its session', async () => {
    // The page's state as the keys change it, and the core's side of the close.
    let state: EditorKeyState = { cropMode: true, tool: 'step' };
    const log: string[] = [];
    const close = createCloser('a1b2c3d4e5', {
      discard: async (id) => void log.push(`discard ${id}`),
      destroy: async () => void log.push('destroy'),
    });
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      const action = editorKey(k('Escape'), state);
      seen.push(action?.kind ?? 'nothing');
      if (action?.kind === 'leaveCrop') state = { ...state, cropMode: false };
      else if (action?.kind === 'dropTool') state = { ...state, tool: null };
      else if (action?.kind === 'close') await close();
    }
    expect(seen).toEqual(['leaveCrop', 'dropTool', 'close']);
    expect(log).toEqual(['discard a1b2c3d4e5', 'destroy']);
  });

  it('with only a tool drops it, with only crop mode leaves it', () => {
    expect(editorKey(k('Escape'), { cropMode: false, tool: 'blur' })).toEqual({ kind: 'dropTool' });
    expect(editorKey(k('Escape'), { cropMode: true, tool: null })).toEqual({ kind: 'leaveCrop' });
  });
});

describe('the Windows key as the Linux engine reports it', () => {
  // Super comes as a keydown of its own; the letter after it has metaKey false.
  function page() {
    const w = fakeKeyWindow();
    const superKey = watchSuperKey(w.target);
    const press = (key: string, shift = false, state: EditorKeyState = idle) => {
      w.down(key);
      const action = editorKey(k(key, { shift, windows: windowsKeyDown({ metaKey: false }, superKey) }), state);
      w.up(key);
      return action;
    };
    return { w, press };
  }
  const digits = ['1', '2', '3', '4', '5', '6'];
  const tools: EditorTool[] = ['arrow', 'box', 'text', 'highlight', 'step', 'blur'];

  it('Super held with S, Shift+S and Z saves, saves as and undoes, and C and 1..6 do nothing', () => {
    const { w, press } = page();
    w.down('Super');
    expect(press('s')).toEqual({ kind: 'export' });
    expect(press('S', true)).toEqual({ kind: 'saveAs' });
    expect(press('z')).toEqual({ kind: 'undo' });
    expect(press('c')).toBeNull();
    expect(digits.map((d) => press(d))).toEqual(digits.map(() => null));
  });

  it.each([
    ['a blur', (w: ReturnType<typeof fakeKeyWindow>) => w.blur()],
    ['its release', (w: ReturnType<typeof fakeKeyWindow>) => w.up('Super')],
  ])('after %s, plain C and 1..6 are plain again', (_name, letGo) => {
    const { w, press } = page();
    w.down('Super');
    letGo(w);
    expect(press('c')).toEqual({ kind: 'crop' });
    expect(digits.map((d) => press(d))).toEqual(tools.map((tool) => ({ kind: 'tool', tool })));
    expect(press('s')).toBeNull();
  });
});
