import { type EditorTool, TOOLS } from './dibujo';

export type EditorKey =
  | { kind: 'tool'; tool: EditorTool }
  | { kind: 'crop' }
  | { kind: 'undo' }
  | { kind: 'leaveCrop' }
  | { kind: 'dropTool' }
  | { kind: 'close' }
  | { kind: 'export' }
  | { kind: 'saveAs' };

export interface EditorKeyPress {
  key: string;
  ctrl: boolean;
  shift: boolean;
  /** the Windows key (Super) */
  windows: boolean;
  /** whether the focus is in a field that takes typing */
  inTextField: boolean;
}

export interface EditorKeyState {
  cropMode: boolean;
  tool: EditorTool | null;
}

const TOOL_BY_KEY = new Map(TOOLS.map(({ tool, key }) => [key, tool]));

// Letters are compared in lower case, so Shift never turns one shortcut into another.
export function editorKey(press: EditorKeyPress, state: EditorKeyState): EditorKey | null {
  const key = press.key.toLowerCase();
  const command = press.ctrl || press.windows;
  // Saving works from every field, so a typed size can be exported at once.
  if (key === 's' && command) return press.shift ? { kind: 'saveAs' } : { kind: 'export' };
  if (press.inTextField) return null;
  if (key === 'z' && command) return { kind: 'undo' };
  if (key === 'escape') {
    if (state.cropMode) return { kind: 'leaveCrop' };
    if (state.tool !== null) return { kind: 'dropTool' };
    return { kind: 'close' };
  }
  // With the Windows key down these belong to the desktop (Windows keeps Win+1..6 and Win+C for
  // itself), so they must not reach the tools as if they had been pressed alone.
  if (command) return null;
  const tool = TOOL_BY_KEY.get(key);
  if (tool) return { kind: 'tool', tool };
  if (key === 'c') return { kind: 'crop' };
  return null;
}

// Inputs that are pressed or dragged rather than typed into leave the shortcuts alone.
const UNTYPED_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

export interface FocusedElement {
  tagName: string;
  type?: string;
  isContentEditable?: boolean;
}

export function isTextField(element: FocusedElement | null | undefined): boolean {
  if (!element) return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName.toUpperCase();
  if (tag === 'TEXTAREA') return true;
  return tag === 'INPUT' && !UNTYPED_INPUTS.has((element.type ?? 'text').toLowerCase());
}
