import { type SuperKey, windowsKeyDown } from '../../shared/tecla-super';

export type PinAction = 'close' | 'copy' | 'save' | 'text';

export interface PinKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export function pinKeyAction({ key, ctrlKey, metaKey, altKey }: PinKey): PinAction | null {
  const k = key.toLowerCase();
  if (k === 'escape') return 'close';
  if (ctrlKey || metaKey) {
    if (k === 'c') return 'copy';
    if (k === 's') return 'save';
    return null;
  }
  if (k === 't' && !altKey) return 'text';
  return null;
}

// The engine of the Linux build leaves `metaKey` false on keys pressed with Super, so the Windows
// key counts when the page has seen it go down.
export function pinKey(e: PinKey, superKey: SuperKey): PinKey {
  return { key: e.key, ctrlKey: e.ctrlKey, metaKey: windowsKeyDown(e, superKey), altKey: e.altKey };
}

// Copy and save replace what the web engine would do with those keys: its own copy would put
// the page's selection on the clipboard over the picture the command has just put there.
export function pinKeyOverridesDefault(action: PinAction): boolean {
  return action === 'copy' || action === 'save';
}

export interface PinPress {
  type: string;
  button: number;
  /** the click count of the press */
  detail: number;
}

// The whole pin is a window drag region, and once a press has started a window move the engine
// may never see the release that would make a `dblclick`; the second press of a double click is
// what always arrives. Only that press counts, so a double click closes once and a triple click
// does not close again.
export function pinMouseAction({ type, button, detail }: PinPress): PinAction | null {
  return type === 'mousedown' && button === 0 && detail === 2 ? 'close' : null;
}

// An error stays long enough to be read; a confirmation only long enough to be noticed.
export function statusLifetime(malo: boolean): number {
  return malo ? 3000 : 1400;
}

export function pinPath(search: string): string {
  return new URLSearchParams(search).get('imagen') ?? '';
}
