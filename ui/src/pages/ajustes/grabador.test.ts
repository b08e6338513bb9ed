import { describe, expect, it } from 'vitest';
import { type RecordedKey, recordKey } from './grabador';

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
