import type { CaptureAction } from '../../shared/types';
import type { Arrow } from './geometria';

export interface KeyInput {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export type KeyAction =
  | { kind: 'dropTool' }
  | { kind: 'cancel' }
  | { kind: 'capture'; action: CaptureAction }
  | { kind: 'nudge'; arrow: Arrow; step: number; resize: boolean }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'wholePage' }
  | { kind: 'copyColor' }
  | { kind: 'toggleFullScreen' }
  | { kind: 'toggleFlow' }
  | { kind: 'lastRegion' }
  | { kind: 'allScreens' }
  | { kind: 'takeScreen'; screen: number };

const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

// Letters are compared in lower case so that Shift never turns a shortcut into another one.
export function decideKey(input: KeyInput, toolActive: boolean): KeyAction | null {
  const { key, ctrl, shift, alt } = input;
  if (key === 'Escape') return toolActive ? { kind: 'dropTool' } : { kind: 'cancel' };
  if (key === 'Enter') return { kind: 'capture', action: 'copy' };
  if (ARROWS.has(key)) return { kind: 'nudge', arrow: key as Arrow, step: shift ? 10 : 1, resize: alt };
  const letter = key.toLowerCase();
  if (ctrl) {
    if (letter === 'z') return shift ? { kind: 'redo' } : { kind: 'undo' };
    if (letter === 'y') return { kind: 'redo' };
    if (letter === 's') return { kind: 'capture', action: 'save_as' };
    if (letter === 'a') return { kind: 'wholePage' };
  } else if (letter === 'a') {
    return { kind: 'capture', action: 'pin' };
  }
  switch (letter) {
    case 't':
      return { kind: 'capture', action: 'text' };
    case 'c':
      return { kind: 'copyColor' };
    case 'p':
      return { kind: 'toggleFullScreen' };
    case 'b':
      return { kind: 'toggleFlow' };
    case 'r':
      return { kind: 'lastRegion' };
    case '0':
      return { kind: 'allScreens' };
  }
  if (/^[1-9]$/.test(letter)) return { kind: 'takeScreen', screen: Number(letter) };
  return null;
}
