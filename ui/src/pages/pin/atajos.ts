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

// An error stays long enough to be read; a confirmation only long enough to be noticed.
export function statusLifetime(malo: boolean): number {
  return malo ? 3000 : 1400;
}

export function pinPath(search: string): string {
  return new URLSearchParams(search).get('imagen') ?? '';
}
