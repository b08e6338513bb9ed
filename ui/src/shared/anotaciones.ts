import { useCallback, useMemo, useReducer } from 'react';
import type { Anotacion, Rect } from './types';

export { Undo2 as UndoIcon, Redo2 as RedoIcon } from 'lucide-react';

export const annotationColors = ['#ef4444', '#0a9bff', '#22c55e', '#fbbf24', '#111827'] as const;
export const editorDefaultColor = '#fbbf24';

export type AnnotationTool = 'shape' | 'brush' | 'text' | 'mosaic' | 'eraser';

export const toolSizeRanges: Record<AnnotationTool, { min: number; max: number }> = {
  shape: { min: 1, max: 12 },
  brush: { min: 1, max: 32 },
  text: { min: 12, max: 72 },
  mosaic: { min: 8, max: 64 },
  eraser: { min: 6, max: 64 },
};

export function clampToolSize(tool: AnnotationTool, value: number): number {
  const { min, max } = toolSizeRanges[tool];
  const rounded = Math.round(value);
  if (!Number.isFinite(rounded)) return min;
  return Math.min(max, Math.max(min, rounded));
}

// Coordinates are fractions of the selection, so a moved or resized selection would drag every
// drawing along with it; this rewrites them so they stay put on the screen instead.
export function remapAnnotations(list: Anotacion[], from: Rect, to: Rect): Anotacion[] {
  if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) return list;
  const mx = (x: number) => (from.x + x * from.width - to.x) / to.width;
  const my = (y: number) => (from.y + y * from.height - to.y) / to.height;
  return list.map((a) => ({
    ...a,
    x1: mx(a.x1),
    y1: my(a.y1),
    x2: mx(a.x2),
    y2: my(a.y2),
    ...(a.points ? { points: a.points.map((p) => ({ x: mx(p.x), y: my(p.y) })) } : {}),
  }));
}

// Only what still overlaps the selection on both axes is worth sending to the core.
export function visibleAnnotations(list: Anotacion[]): Anotacion[] {
  return list.filter((a) => {
    const xs = [a.x1, a.x2, ...(a.points ?? []).map((p) => p.x)];
    const ys = [a.y1, a.y2, ...(a.points ?? []).map((p) => p.y)];
    return Math.max(...xs) >= 0 && Math.min(...xs) <= 1 && Math.max(...ys) >= 0 && Math.min(...ys) <= 1;
  });
}

// ---------------------------------------------------------------------------------------------
// History

export interface AnnotationHistory {
  past: Anotacion[][];
  annotations: Anotacion[];
  future: Anotacion[][];
}

export type HistoryAction =
  | { type: 'add'; annotation: Anotacion }
  | { type: 'replace'; list: Anotacion[] }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'transform'; fn: (list: Anotacion[]) => Anotacion[] }
  | { type: 'reset' };

export const emptyHistory: AnnotationHistory = { past: [], annotations: [], future: [] };

export function historyReducer(state: AnnotationHistory, action: HistoryAction): AnnotationHistory {
  switch (action.type) {
    case 'add':
      return { past: [...state.past, state.annotations], annotations: [...state.annotations, action.annotation], future: [] };
    case 'replace':
      return { past: [...state.past, state.annotations], annotations: action.list, future: [] };
    case 'undo':
      if (state.past.length === 0) return state;
      return {
        past: state.past.slice(0, -1),
        annotations: state.past[state.past.length - 1],
        future: [state.annotations, ...state.future],
      };
    case 'redo':
      if (state.future.length === 0) return state;
      return { past: [...state.past, state.annotations], annotations: state.future[0], future: state.future.slice(1) };
    case 'transform':
      return {
        past: state.past.map(action.fn),
        annotations: action.fn(state.annotations),
        future: state.future.map(action.fn),
      };
    case 'reset':
      return emptyHistory;
  }
}

export function useAnnotationHistory() {
  const [state, dispatch] = useReducer(historyReducer, emptyHistory);
  const add = useCallback((annotation: Anotacion) => dispatch({ type: 'add', annotation }), []);
  const replace = useCallback((list: Anotacion[]) => dispatch({ type: 'replace', list }), []);
  const undo = useCallback(() => dispatch({ type: 'undo' }), []);
  const redo = useCallback(() => dispatch({ type: 'redo' }), []);
  const transform = useCallback((fn: (list: Anotacion[]) => Anotacion[]) => dispatch({ type: 'transform', fn }), []);
  const clear = useCallback(() => dispatch({ type: 'replace', list: [] }), []);
  const reset = useCallback(() => dispatch({ type: 'reset' }), []);
  return useMemo(
    () => ({
      ...state,
      canUndo: state.past.length > 0,
      canRedo: state.future.length > 0,
      add,
      replace,
      undo,
      redo,
      transform,
      clear,
      reset,
    }),
    [state, add, replace, undo, redo, transform, clear, reset],
  );
}
