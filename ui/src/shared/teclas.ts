export { Power } from 'lucide-react';

const KEY_NAMES = new Map<string, string>([
  ['CmdOrCtrl', 'Ctrl'],
  ['CommandOrControl', 'Ctrl'],
  ['Control', 'Ctrl'],
  ['Super', 'Win'],
  ['Meta', 'Win'],
  ['Escape', 'Esc'],
  ['Space', 'Espacio'],
  ['PrintScreen', 'Impr Pant'],
  ['ArrowUp', '↑'],
  ['ArrowDown', '↓'],
  ['ArrowLeft', '←'],
  ['ArrowRight', '→'],
  ['Backslash', '\\'],
  ['Slash', '/'],
  ['Comma', ','],
  ['Period', '.'],
  ['Minus', '-'],
  ['Equal', '='],
  ['BracketLeft', '['],
  ['BracketRight', ']'],
]);

export function keyName(part: string): string {
  if (part.startsWith('Digit')) return part.slice('Digit'.length);
  if (part.startsWith('Key')) return part.slice('Key'.length);
  if (part.startsWith('Numpad')) return `Num ${part.slice('Numpad'.length)}`;
  return KEY_NAMES.get(part) ?? part;
}

// "CmdOrCtrl++2" has an empty part where the user's "+" key would be; it is dropped, not shown.
export function shortcutParts(accelerator: string): string[] {
  return accelerator
    .split('+')
    .filter((part) => part !== '')
    .map(keyName);
}
