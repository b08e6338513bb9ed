import { describe, expect, it } from 'vitest';
import { type AnnotationAction, type Annotations, annotationsReducer, NO_ANNOTATIONS } from './lista';

const blue = '#0a9bff';

// Events in the order the page receives them. A key's time is when it was made, which for a key
// held up behind the click is earlier than the click's.
type Step =
  | { key: string; t: number } // a letter, or '⌫' for Backspace
  | { pasted: string } // a change without a key
  | { click: number; t: number } // a press on the picture at x = click
  | { box: number }
  | 'undo'
  | 'clear';

function replay(steps: Step[]): Annotations {
  let field = '';
  let state = NO_ANNOTATIONS;
  const apply = (action: AnnotationAction) => {
    state = annotationsReducer(state, action);
  };
  for (const s of steps) {
    if (s === 'undo' || s === 'clear') apply({ type: s });
    else if ('key' in s) {
      field = s.key === '⌫' ? field.slice(0, -1) : field + s.key;
      apply({ type: 'typed', text: field, keyTime: s.t });
    } else if ('pasted' in s) {
      field += s.pasted;
      apply({ type: 'typed', text: field, keyTime: null });
    } else if ('click' in s) apply({ type: 'placeText', at: { x: s.click, y: 0.5 }, colour: blue, text: field, time: s.t });
    else apply({ type: 'add', annotation: { kind: 'box', x1: s.box, y1: 0, x2: s.box + 0.2, y2: 0.2, text: '' } });
  }
  return state;
}

const typing = (word: string, from: number, gap = 30): Step[] => [...word].map((key, i) => ({ key, t: from + i * gap }));
// What the list shows: each record as kind@x "text".
const shown = (state: Annotations) => state.list.map((a) => `${a.kind}@${a.x1} ${JSON.stringify(a.text)}`);

describe('text placed by a press on the picture', () => {
  it.each<[string, Step[], string[]]>([
    ['keys all in before the click', [...typing('Hola', 0), { click: 0.3, t: 200 }], ['text@0.3 "Hola"']],
    [
      'keys made before the click but arriving after it complete the text',
      [...typing('Hola M', 0), { click: 0.3, t: 480 }, ...typing('undo', 180)],
      ['text@0.3 "Hola Mundo"'],
    ],
    [
      'keys made after the click stay in the field only',
      [...typing('Hola', 0), { click: 0.3, t: 100 }, ...typing('xy', 100)],
      ['text@0.3 "Hola"'],
    ],
    [
      'a late key followed by one made after the click: only the first counts',
      [...typing('Hol', 0), { click: 0.3, t: 100 }, { key: 'a', t: 90 }, { key: '!', t: 150 }, { key: '?', t: 60 }],
      ['text@0.3 "Hola"'],
    ],
    [
      'a click on an empty field places the text made before it once it arrives',
      [{ click: 0.3, t: 100 }, ...typing('Hi', 40, 20)],
      ['text@0.3 "Hi"'],
    ],
    ['a click on an empty field with keys made after it places nothing', [{ click: 0.3, t: 100 }, ...typing('Hi', 120)], []],
    [
      'a late Backspace takes its letter out of the placed text',
      [...typing('Holaa', 0), { click: 0.3, t: 500 }, { key: '⌫', t: 200 }],
      ['text@0.3 "Hola"'],
    ],
    [
      'late Backspaces that empty the field take the text away',
      [...typing('Ho', 0), { click: 0.3, t: 500 }, { key: '⌫', t: 100 }, { key: '⌫', t: 130 }],
      [],
    ],
    [
      'two clicks before the late keys both get the whole text',
      [...typing('Ho', 0), { click: 0.2, t: 300 }, { click: 0.6, t: 320 }, ...typing('la', 60)],
      ['text@0.2 "Hola"', 'text@0.6 "Hola"'],
    ],
    [
      'a key between two clicks belongs to the second only',
      [...typing('Ho', 0), { click: 0.2, t: 100 }, { click: 0.6, t: 200 }, { key: 'l', t: 150 }],
      ['text@0.2 "Ho"', 'text@0.6 "Hol"'],
    ],
    [
      'other annotations around the placed text keep their places',
      [{ box: 0.1 }, ...typing('Ho', 0), { click: 0.3, t: 300 }, { box: 0.5 }, ...typing('la', 60)],
      ['box@0.1 ""', 'text@0.3 "Hola"', 'box@0.5 ""'],
    ],
    [
      'a change without a key (a paste) is not taken for a late key',
      [...typing('Ho', 0), { click: 0.3, t: 300 }, { pasted: 'la' }, { key: '!', t: 10 }],
      ['text@0.3 "Ho"'],
    ],
  ])('%s', (_name, steps, expected) => {
    expect(shown(replay(steps))).toEqual(expected);
  });

  it.each<[string, Step[], string[]]>([
    ['undoing the placed text', [...typing('Ho', 0), { click: 0.3, t: 300 }, 'undo', ...typing('la', 60)], []],
    [
      'undoing the later of two placed texts',
      [
        ...typing('Ho', 0),
        { click: 0.2, t: 50 },
        { click: 0.6, t: 300 },
        'undo',
        ...typing('la', 60),
      ],
      ['text@0.2 "Ho"'],
    ],
    ['clearing all', [...typing('Ho', 0), { click: 0.3, t: 300 }, 'clear', ...typing('la', 60)], []],
    ['clearing with a click on an empty field still waiting', [{ click: 0.3, t: 300 }, 'clear', ...typing('la', 60)], []],
  ])('a late key after %s brings nothing back', (_name, steps, expected) => {
    expect(shown(replay(steps))).toEqual(expected);
  });

  it('undo after a late key removes the completed text, as one annotation', () => {
    const state = replay([{ box: 0.1 }, ...typing('Ho', 0), { click: 0.3, t: 300 }, ...typing('la', 60), 'undo']);
    expect(shown(state)).toEqual(['box@0.1 ""']);
  });

  it('the completed text keeps the press spot and colour', () => {
    const state = replay([...typing('Ho', 0), { click: 0.3, t: 300 }, ...typing('la', 60)]);
    expect(state.list).toEqual([{ kind: 'text', x1: 0.3, y1: 0.5, x2: 0.3, y2: 0.5, color: blue, text: 'Hola' }]);
  });

  it('a key made after every press lets them all go', () => {
    const state = replay([...typing('Ho', 0), { click: 0.2, t: 100 }, { click: 0.6, t: 200 }, { key: 'x', t: 250 }]);
    expect(state.presses).toEqual([]);
  });
});
