export interface RecordedKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type RecordOutcome = { kind: 'ignore' } | { kind: 'cancel' } | { kind: 'accept'; accelerator: string };

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS']);
const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'ShiftLeft',
  'ShiftRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
  'OSLeft',
  'OSRight',
]);
const FUNCTION_KEY = /^F([1-9]|1[0-2])$/;

// Accelerators name the physical key ("KeyA", "Digit2"), never the character the keyboard layout
// types there, so Shift+2 on any layout records as Digit2.
export function recordKey(e: RecordedKey): RecordOutcome {
  if (e.key === 'Escape') return { kind: 'cancel' };
  if (MODIFIER_KEYS.has(e.key) || MODIFIER_CODES.has(e.code)) return { kind: 'ignore' };
  if (e.code === '' || e.code === 'Unidentified') return { kind: 'ignore' };
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('CmdOrCtrl');
  if (e.metaKey) parts.push('Super');
  if (e.shiftKey) parts.push('Shift');
  if (e.altKey) parts.push('Alt');
  if (parts.length === 0 && !FUNCTION_KEY.test(e.code)) return { kind: 'ignore' };
  parts.push(e.code);
  return { kind: 'accept', accelerator: parts.join('+') };
}
