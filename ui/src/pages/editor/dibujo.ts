import { annotationColors, editorDefaultColor } from '../../shared/anotaciones';
import type { Anotacion } from '../../shared/types';

export type EditorTool = 'arrow' | 'box' | 'text' | 'highlight' | 'step' | 'blur';

// In the order of their keys 1 to 6.
export const TOOLS: readonly { tool: EditorTool; label: string; key: string }[] = [
  { tool: 'arrow', label: 'Flecha', key: '1' },
  { tool: 'box', label: 'Rectángulo', key: '2' },
  { tool: 'text', label: 'Texto', key: '3' },
  { tool: 'highlight', label: 'Resaltar', key: '4' },
  { tool: 'step', label: 'Paso numerado', key: '5' },
  { tool: 'blur', label: 'Tapar datos', key: '6' },
];

export const INITIAL_COLOUR: string = annotationColors[0];
// A highlight in any other colour would hide what it is meant to point out.
export const HIGHLIGHT_COLOUR = editorDefaultColor;

/** Drags shorter than this fraction of the picture on both axes are slips, not shapes. */
export const MIN_DRAG = 0.01;

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const unit = (v: number) => Math.min(1, Math.max(0, v));

/** A pointer position as fractions of the layer it is over, clamped to its edges. */
export function pointIn(clientX: number, clientY: number, layer: Box): Point {
  if (layer.width <= 0 || layer.height <= 0) return { x: 0, y: 0 };
  return { x: unit((clientX - layer.left) / layer.width), y: unit((clientY - layer.top) / layer.height) };
}

export type Press = { add: Anotacion } | { pending: Anotacion } | null;

/** What a press with the tool makes: an annotation at once, the start of a drag, or nothing. */
export function press(tool: EditorTool, at: Point, colour: string, text: string, list: readonly Anotacion[]): Press {
  const spot = { x1: at.x, y1: at.y, x2: at.x, y2: at.y };
  switch (tool) {
    case 'text':
      return text.trim() === '' ? null : { add: { kind: 'text', ...spot, color: colour, text } };
    case 'step': {
      const number = list.filter((a) => a.kind === 'step').length + 1;
      return { add: { kind: 'step', ...spot, color: colour, text: String(number) } };
    }
    default:
      return { pending: { kind: tool, ...spot, color: tool === 'highlight' ? HIGHLIGHT_COLOUR : colour, text: '' } };
  }
}

export function dragTo(pending: Anotacion, at: Point): Anotacion {
  return { ...pending, x2: at.x, y2: at.y };
}

/** The shape a finished drag leaves, or null for a slip. */
export function finishDrag(pending: Anotacion): Anotacion | null {
  return Math.abs(pending.x2 - pending.x1) > MIN_DRAG || Math.abs(pending.y2 - pending.y1) > MIN_DRAG ? pending : null;
}
