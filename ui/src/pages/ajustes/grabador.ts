import { type SuperKey, windowsKeyDown } from '../../shared/tecla-super';

export interface RecordedKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type RecordOutcome = { kind: 'ignore' } | { kind: 'cancel' } | { kind: 'accept'; accelerator: string };

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super']);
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

export type Recorded = Exclude<RecordOutcome, { kind: 'ignore' }>;

// The web engine of the Linux build never sets `metaKey` while the Windows key is down, so the
// recorder asks `superKey`, which follows that key itself; without it Super+Shift+S would record
// as Shift+S, a hot key that every capital S typed anywhere would set off.
//
// Taken on the way down, before any other handler of the page (the tour's arrows, a dialog's
// Escape) can act on a key that belongs to the shortcut being recorded.
export function listenForShortcut(
  target: EventTarget,
  superKey: SuperKey,
  onRecorded: (outcome: Recorded) => void,
): () => void {
  const onKey = (event: Event) => {
    const e = event as KeyboardEvent;
    e.preventDefault();
    e.stopPropagation();
    const outcome = recordKey({
      key: e.key,
      code: e.code,
      ctrlKey: e.ctrlKey,
      shiftKey: e.shiftKey,
      altKey: e.altKey,
      metaKey: windowsKeyDown(e, superKey),
    });
    if (outcome.kind !== 'ignore') onRecorded(outcome);
  };
  const capture = { capture: true };
  target.addEventListener('keydown', onKey, capture);
  return () => target.removeEventListener('keydown', onKey, capture);
}
