import { describe, expect, it } from 'vitest';
import { formatBytes } from '../../shared/format';
import type { ExportResult } from '../../shared/types';
import {
  clipboardNotes,
  estimateBytes,
  exportRequest,
  initialPanel,
  type PanelAction,
  panelReducer,
  type PanelState,
  progressPercent,
} from './panel';
import { referenceSize } from './recorte';

const region = { x: 0, y: 0, width: 1000, height: 600 };
const run = (state: PanelState, ...actions: PanelAction[]) => actions.reduce(panelReducer, state);
const fresh = (folder = '/home/u/Imágenes') => initialPanel(referenceSize(null, region), folder);

describe('output size', () => {
  it('follows the crop: 0.25-0.75 of 1000 x 600 gives 500 x 300, and a locked width of 250 gives 150', () => {
    const crop = { x1: 0.25, y1: 0.25, x2: 0.75, y2: 0.75 };
    let state = run(fresh(), { type: 'reference', size: referenceSize(crop, region) });
    expect([state.width, state.height]).toEqual([500, 300]);
    state = run(state, { type: 'width', value: 250 });
    expect([state.width, state.height]).toEqual([250, 150]);
    // The ratio is the crop's (5:3), not the region's or the last typed one.
    state = run(state, { type: 'height', value: 90 });
    expect([state.width, state.height]).toEqual([150, 90]);
  });

  it('is reset to the reference whenever that changes, and only then', () => {
    const typed = run(fresh(), { type: 'keepRatio', on: false }, { type: 'width', value: 123 });
    expect(run(typed, { type: 'reference', size: { width: 1000, height: 600 } })).toBe(typed);
    const cropped = run(typed, { type: 'reference', size: { width: 640, height: 480 } });
    expect([cropped.width, cropped.height]).toEqual([640, 480]);
    const uncropped = run(cropped, { type: 'reference', size: { width: 1000, height: 600 } });
    expect([uncropped.width, uncropped.height]).toEqual([1000, 600]);
  });

  it('keeps at least 2 pixels on the side that follows', () => {
    expect(run(fresh(), { type: 'width', value: 1 })).toMatchObject({ width: 1, height: 2 });
    expect(run(fresh(), { type: 'height', value: 1 })).toMatchObject({ width: 2, height: 1 });
  });

  it('with the lock off moves one side only, while the presets still use the reference', () => {
    let state = run(fresh(), { type: 'keepRatio', on: false }, { type: 'width', value: 300 }, { type: 'height', value: 700 });
    expect([state.width, state.height]).toEqual([300, 700]);
    state = run(state, { type: 'preset', percent: 75 });
    expect([state.width, state.height]).toEqual([750, 450]);
    state = run(state, { type: 'preset', percent: 50 });
    expect([state.width, state.height]).toEqual([500, 300]);
  });

  it.each<[string, number, number | 'unchanged']>([
    ['a size in range', 1234, 1234],
    ['0', 0, 1],
    ['a negative size', -5, 1],
    ['more than the field takes', 250000, 99999],
    ['a fraction, kept until sent', 250.4, 250.4],
    ['not a number', Number.NaN, 'unchanged'],
    ['infinity', Number.POSITIVE_INFINITY, 'unchanged'],
  ])('a typed width of %s', (_name, typed, width) => {
    const before = run(fresh(), { type: 'keepRatio', on: false });
    const after = run(before, { type: 'width', value: typed });
    expect(after.width).toBe(width === 'unchanged' ? before.width : width);
  });

  it('keeps quality within 10..100 and the margin within 0..160', () => {
    expect(run(fresh(), { type: 'quality', value: 3 }).quality).toBe(10);
    expect(run(fresh(), { type: 'quality', value: 101 }).quality).toBe(100);
    expect(run(fresh(), { type: 'margin', value: 500 }).margin).toBe(160);
    expect(run(fresh(), { type: 'margin', value: -1 }).margin).toBe(0);
  });
});

describe('size estimate', () => {
  // 1040 x 640 with the frame: 1040 * 640 * 3 * 0.35 = 698,880 bytes; as JPG at 80, 79,872 bytes.
  it.each([
    ['png', 80, '683 KB'],
    ['jpg', 80, '78 KB'],
    ['jpg', 10, '10 KB'],
  ] as const)('%s at quality %d, 1000 x 600 with margin 20, is about %s', (format, quality, shown) => {
    const state = run(fresh(), { type: 'margin', value: 20 }, { type: 'format', format }, { type: 'quality', value: quality });
    expect(formatBytes(estimateBytes(state))).toBe(shown);
  });

  it('is whole bytes even for a tiny picture', () => {
    const state = run(fresh(), { type: 'keepRatio', on: false }, { type: 'width', value: 1 }, { type: 'height', value: 1 });
    expect(formatBytes(estimateBytes(state))).toBe('1 B');
  });
});

describe('the export request', () => {
  const annotations = [{ kind: 'box', x1: 0.1, y1: 0.1, x2: 0.2, y2: 0.2, color: '#ef4444', text: '' }];

  it('carries the panel as it stands, with no frame as "blanco" and a shadow', () => {
    const state = run(fresh(), { type: 'keepRatio', on: false }, { type: 'width', value: 250.4 }, { type: 'height', value: 149.6 });
    expect(exportRequest(state, 'a1b2c3d4e5', annotations, null, null, false)).toEqual({
      sessionId: 'a1b2c3d4e5',
      format: 'png',
      width: 250,
      height: 150,
      quality: 80,
      margin: 0,
      background: 'blanco',
      shadow: true,
      annotations,
      crop: null,
      file: null,
      destination: '/home/u/Imágenes',
      copyToClipboard: false,
    });
  });

  it('leaves the folder to the core when there is none, and carries the file, crop and copy', () => {
    const crop = { x1: 0.25, y1: 0.25, x2: 0.75, y2: 0.75 };
    const state = run(fresh(''), { type: 'format', format: 'jpg' }, { type: 'margin', value: 40 }, { type: 'background', background: 'menta' }, { type: 'shadow', on: false });
    expect(exportRequest(state, 'id', [], crop, '/tmp/x.jpg', true)).toMatchObject({
      format: 'jpg',
      margin: 40,
      background: 'menta',
      shadow: false,
      crop,
      file: '/tmp/x.jpg',
      destination: null,
      copyToClipboard: true,
    });
  });
});

describe('progress and notes', () => {
  it.each([
    [{ stage: 'reading', done: 0, total: 1 }, 0],
    [{ stage: 'writing', done: 1, total: 3 }, 33],
    [{ stage: 'writing', done: 2, total: 3 }, 67],
    [{ stage: 'odd', done: 1, total: 0 }, 100],
  ])('%o fills %d %%', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  const result = (over: Partial<ExportResult>): ExportResult => ({
    path: '/home/u/Imágenes/pavolkin 1.png',
    bytes: 1234,
    copied: false,
    copyError: null,
    elapsedMs: 12,
    ...over,
  });
  const english = new Map([
    ['No se ha podido copiar', 'Could not copy'],
    ['el portapapeles no responde', 'the clipboard does not answer'],
  ]);
  const translate = (text: string) => english.get(text) ?? text;

  it.each([
    ['nothing asked', result({}), 'png', []],
    ['a PNG copied', result({ copied: true }), 'png', [{ text: 'Copiado: ya se puede pegar', bad: false }]],
    ['a JPG copied', result({ copied: true }), 'jpg', [{ text: 'Copiado: el archivo y su ruta', bad: false }]],
    ['a failed copy, translated', result({ copyError: 'el portapapeles no responde' }), 'png', [{ text: 'Could not copy: the clipboard does not answer', bad: true }]],
    ['a failed copy with an untranslated text', result({ copyError: 'X11 se fue' }), 'jpg', [{ text: 'Could not copy: X11 se fue', bad: true }]],
  ] as const)('%s', (_name, answer, format, notes) => {
    expect(clipboardNotes(answer, format, translate)).toEqual(notes);
  });
});
