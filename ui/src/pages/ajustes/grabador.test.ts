import { describe, expect, it } from 'vitest';
import { watchSuperKey } from '../../shared/tecla-super';
import { fakeKeyWindow } from '../../testing/teclado';
import { listenForShortcut, type Recorded, type RecordedKey, recordKey } from './grabador';

const press = (key: string, code: string, held: Partial<RecordedKey> = {}): RecordedKey => ({
  key,
  code,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...held,
});

describe('recordKey', () => {
  it.each([
    { name: 'Shift alone', e: press('Shift', 'ShiftLeft', { shiftKey: true }), out: { kind: 'ignore' } },
    { name: 'right Control alone', e: press('Control', 'ControlRight', { ctrlKey: true }), out: { kind: 'ignore' } },
    { name: 'AltGr alone', e: press('AltGraph', 'AltRight', { altKey: true, ctrlKey: true }), out: { kind: 'ignore' } },
    { name: 'Meta alone', e: press('Meta', 'MetaLeft', { metaKey: true }), out: { kind: 'ignore' } },
    { name: 'F5 alone', e: press('F5', 'F5'), out: { kind: 'accept', accelerator: 'F5' } },
    { name: 'F12 alone', e: press('F12', 'F12'), out: { kind: 'accept', accelerator: 'F12' } },
    { name: 'F13 alone', e: press('F13', 'F13'), out: { kind: 'ignore' } },
    { name: 'A alone', e: press('a', 'KeyA'), out: { kind: 'ignore' } },
    { name: 'Print Screen alone', e: press('PrintScreen', 'PrintScreen'), out: { kind: 'ignore' } },
    {
      name: 'Ctrl+Shift+2',
      e: press('"', 'Digit2', { ctrlKey: true, shiftKey: true }),
      out: { kind: 'accept', accelerator: 'CmdOrCtrl+Shift+Digit2' },
    },
    {
      name: 'Meta+Alt+X',
      e: press('x', 'KeyX', { metaKey: true, altKey: true }),
      out: { kind: 'accept', accelerator: 'Super+Alt+KeyX' },
    },
    {
      name: 'every modifier, in the fixed order',
      e: press('S', 'KeyS', { altKey: true, shiftKey: true, metaKey: true, ctrlKey: true }),
      out: { kind: 'accept', accelerator: 'CmdOrCtrl+Super+Shift+Alt+KeyS' },
    },
    // A French layout types "q" on the A position; the shortcut follows the position.
    { name: 'layout-independent code', e: press('q', 'KeyA', { altKey: true }), out: { kind: 'accept', accelerator: 'Alt+KeyA' } },
    { name: 'Escape', e: press('Escape', 'Escape'), out: { kind: 'cancel' } },
    { name: 'Ctrl+Escape', e: press('Escape', 'Escape', { ctrlKey: true }), out: { kind: 'cancel' } },
  ])('$name', ({ e, out }) => {
    expect(recordKey(e)).toEqual(out);
  });
});

// Keys as the Linux build's web engine reports them: the Windows key is a key of its own ("Super",
// physical code MetaLeft) and `metaKey` stays false on every key pressed while it is down.
const CODES: Record<string, string> = {
  Super: 'MetaLeft',
  Shift: 'ShiftLeft',
  Control: 'ControlLeft',
  S: 'KeyS',
  a: 'KeyA',
  F5: 'F5',
  Escape: 'Escape',
};

// Steps: "+Super" presses a key, "-Super" releases it, "blur" hands the focus to another window.
function play(steps: string[]) {
  const w = fakeKeyWindow();
  const superKey = watchSuperKey(w.target);
  const recorded: Recorded[] = [];
  const stop = listenForShortcut(w.target, superKey, (outcome) => recorded.push(outcome));
  const held = new Set<string>();
  const passedOn: string[] = [];
  for (const step of steps) {
    if (step === 'blur') {
      w.blur();
      continue;
    }
    const name = step.slice(1);
    if (step.startsWith('+')) held.add(name);
    const fields = { code: CODES[name], shiftKey: held.has('Shift'), ctrlKey: held.has('Control'), metaKey: false };
    const wentOn = step.startsWith('+') ? w.down(name, fields) : w.up(name, fields);
    if (step.startsWith('-')) held.delete(name);
    if (step.startsWith('+') && wentOn) passedOn.push(name);
  }
  return { recorded, passedOn, stop, w };
}

describe('listenForShortcut', () => {
  it.each([
    { name: 'Super+Shift+S', steps: ['+Super', '+Shift', '+S'], out: { kind: 'accept', accelerator: 'Super+Shift+KeyS' } },
    { name: 'Super+A', steps: ['+Super', '+a'], out: { kind: 'accept', accelerator: 'Super+KeyA' } },
    { name: 'Super+F5', steps: ['+Super', '+F5'], out: { kind: 'accept', accelerator: 'Super+F5' } },
    { name: 'Ctrl+Super+S', steps: ['+Control', '+Super', '+S'], out: { kind: 'accept', accelerator: 'CmdOrCtrl+Super+KeyS' } },
    { name: 'F5 after Super was released', steps: ['+Super', '-Super', '+F5'], out: { kind: 'accept', accelerator: 'F5' } },
    // Its release went to the other window; the page must not go on believing it held.
    { name: 'Shift+S after the focus left with Super down', steps: ['+Super', 'blur', '+Shift', '+S'], out: { kind: 'accept', accelerator: 'Shift+KeyS' } },
    { name: 'Escape with Super down', steps: ['+Super', '+Escape'], out: { kind: 'cancel' } },
  ])('$name', ({ steps, out }) => {
    const { recorded } = play(steps);
    expect(recorded).toEqual([out]);
  });

  it('records nothing for the modifiers alone, and passes no key on to the page', () => {
    const { recorded, passedOn } = play(['+Super', '+Shift', '+Control', '+S']);
    expect(recorded).toEqual([{ kind: 'accept', accelerator: 'CmdOrCtrl+Super+Shift+KeyS' }]);
    expect(passedOn).toEqual([]);
    expect(play(['+Super', '+Shift', '-Shift', '-Super']).recorded).toEqual([]);
  });

  it('lets keys through and records nothing once stopped', () => {
    const { w, stop, recorded } = play([]);
    stop();
    w.down('Super', { code: 'MetaLeft' });
    expect(w.down('a', { code: 'KeyA' })).toBe(true);
    expect(recorded).toEqual([]);
  });
});
