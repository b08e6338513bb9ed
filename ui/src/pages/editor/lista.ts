import type { Anotacion } from '../../shared/types';
import { type Point, press } from './dibujo';

// The webview hands key events to the page one at a time, each after the page has taken the one
// before, while a click travels on its own; on a busy machine a click on the picture can reach the
// page before keys typed ahead of it. Each event carries the time the user made it, so a key
// that shows up after a text press but was made before it still belongs to that press's text.

/** A text press whose text may still grow by keys made before it. */
export interface TextPress {
  /** the press's event time, on the same clock as the keys' */
  time: number;
  /** the annotation the press stands for, with the text it had when it was placed */
  made: Anotacion;
  /** the very record in the list, or null while the text was blank and nothing was placed */
  placed: Anotacion | null;
}

export interface Annotations {
  list: Anotacion[];
  /** the text presses a late key could still reach, oldest first */
  presses: TextPress[];
}

export type AnnotationAction =
  | { type: 'add'; annotation: Anotacion }
  | { type: 'undo' }
  | { type: 'clear' }
  | { type: 'placeText'; at: Point; colour: string; text: string; time: number }
  /** the text field changed; keyTime is the event time of the key that changed it, if a key did */
  | { type: 'typed'; text: string; keyTime: number | null };

export const NO_ANNOTATIONS: Annotations = { list: [], presses: [] };

const blank = (text: string) => text.trim() === '';

export function annotationsReducer(state: Annotations, action: AnnotationAction): Annotations {
  switch (action.type) {
    case 'add':
      return { ...state, list: [...state.list, action.annotation] };
    case 'undo':
      return { ...state, list: state.list.slice(0, -1) };
    case 'clear':
      // Nothing a press put down, nor one still waiting for its text, outlives a clear.
      return NO_ANNOTATIONS;
    case 'placeText': {
      const made = press('text', action.at, action.colour, action.text, state.list);
      const spot = { x1: action.at.x, y1: action.at.y, x2: action.at.x, y2: action.at.y };
      const placed = made && 'add' in made ? made.add : null;
      const entry: TextPress = {
        time: action.time,
        made: placed ?? { kind: 'text', ...spot, color: action.colour, text: action.text },
        placed,
      };
      return { list: placed ? [...state.list, placed] : state.list, presses: [...state.presses, entry] };
    }
    case 'typed':
      return typed(state, action.text, action.keyTime);
  }
}

// Keys reach the page in the order they were made, so once a key made after a press has come,
// no later key can belong to that press.
function typed(state: Annotations, text: string, keyTime: number | null): Annotations {
  const { list, presses } = state;
  if (presses.length === 0) return state;
  let next = list;
  const kept: TextPress[] = [];
  for (const p of presses) {
    if (keyTime === null || keyTime >= p.time) continue;
    if (p.placed === null) {
      if (blank(text)) {
        kept.push(p);
        continue;
      }
      const placed = { ...p.made, text };
      next = [...next, placed];
      kept.push({ ...p, placed });
      continue;
    }
    const index = next.indexOf(p.placed);
    // Undone or cleared: the user took it away, and a late key does not bring it back.
    if (index < 0) continue;
    if (blank(text)) {
      next = next.filter((_, i) => i !== index);
      kept.push({ ...p, placed: null });
      continue;
    }
    const placed = { ...p.placed, text };
    next = next.map((a, i) => (i === index ? placed : a));
    kept.push({ ...p, placed });
  }
  return { list: next, presses: kept };
}
