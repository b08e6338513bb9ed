import { describe, expect, it } from 'vitest';
import type { OverlayPayload } from '../../shared/types';
import {
  errorText,
  type LoadDeps,
  loadOverlay,
  matchingPicture,
  monitorIndexFrom,
  PNG_FALLBACK_WARNING,
  preparePicture,
} from './carga';

const payload = (id: number, generation = 7): OverlayPayload =>
  ({ monitor: { id }, generation, windows: [], screenNumber: id + 1, screenCount: 2, lastRegion: null }) as unknown as OverlayPayload;

const bytes = (n: number) => new Uint8Array(n).buffer;

// Records every step in order, so a test reads as the sequence the page goes through.
function harness(overrides: Partial<LoadDeps<string>> = {}) {
  const log: string[] = [];
  let current = true;
  const deps: LoadDeps<string> = {
    monitorIndex: 3,
    isCurrent: () => current,
    mark: (etapa) => log.push(`mark ${etapa}`),
    bootstrap: async (id) => {
      log.push(`bootstrap ${id}`);
      return payload(id);
    },
    freezePng: async (id) => {
      log.push(`png ${id}`);
      return bytes(8);
    },
    freezeBytes: async (id) => {
      log.push(`bmp ${id}`);
      return bytes(58);
    },
    warn: (message) => log.push(`warn ${message}`),
    paint: async (buffer, type) => {
      log.push(`paint ${type} ${buffer.byteLength}`);
      return 'canvas';
    },
    discard: (picture) => log.push(`discard ${picture}`),
    ...overrides,
  };
  const sink = {
    reset: () => log.push('reset'),
    applyPayload: (p: OverlayPayload) => log.push(`payload ${p.monitor.id}`),
    pictureReady: (picture: string) => log.push(`ready ${picture}`),
    fail: (text: string) => log.push(`fail ${text}`),
  };
  return { log, deps, sink, supersede: () => (current = false) };
}

describe('loadOverlay', () => {
  it('uses a pushed payload as it is and marks every step with its monitor', async () => {
    const { log, deps, sink } = harness();
    await loadOverlay(payload(1), deps, sink);
    expect(log).toEqual([
      'mark js-evento-1',
      'reset',
      'payload 1',
      'png 1',
      'mark js-bytes-1',
      'paint image/png 8',
      'ready canvas',
      'mark js-canvas-1',
    ]);
  });

  it('asks for its payload by the page monitor index when none came', async () => {
    const { log, deps, sink } = harness();
    await loadOverlay(null, deps, sink);
    expect(log.slice(0, 4)).toEqual(['mark js-evento-3', 'reset', 'bootstrap 3', 'payload 3']);
  });

  it.each([
    ['a rejected PNG', () => Promise.reject('el monitor 1 no tiene captura congelada')],
    ['an empty PNG', () => Promise.resolve(bytes(0))],
    ['no PNG at all', () => Promise.resolve(null)],
  ])('falls back to the bitmap after %s', async (_name, freezePng) => {
    const { log, deps, sink } = harness({ freezePng });
    await loadOverlay(payload(1), deps, sink);
    expect(log.slice(3)).toEqual([
      `warn ${PNG_FALLBACK_WARNING}`,
      'bmp 1',
      'mark js-bytes-1',
      'paint image/bmp 58',
      'ready canvas',
      'mark js-canvas-1',
    ]);
  });

  it.each([
    ['bootstrap', { bootstrap: () => Promise.reject('el monitor 3 no tiene captura congelada') }, 'fail el monitor 3 no tiene captura congelada'],
    ['both pictures', { freezePng: () => Promise.reject('x'), freezeBytes: () => Promise.reject('sin bytes') }, 'fail sin bytes'],
    ['decoding', { paint: () => Promise.reject(new Error('bad image')) }, 'fail bad image'],
  ])('a failing %s becomes the load error', async (_name, overrides, failure) => {
    const { log, deps, sink } = harness(overrides as Partial<LoadDeps<string>>);
    await loadOverlay(null, deps, sink);
    expect(log.at(-1)).toBe(failure);
    expect(log).not.toContain('ready canvas');
  });

  it.each(['bootstrap', 'freezePng', 'paint'] as const)('a load overtaken during %s stops there, even when it fails', async (step) => {
    const h = harness();
    const original = h.deps[step] as (...args: unknown[]) => Promise<unknown>;
    h.deps[step] = ((...args: unknown[]) => {
      h.supersede();
      return original(...args);
    }) as never;
    await loadOverlay(null, h.deps, h.sink);
    expect(h.log).not.toContain('ready canvas');
    expect(h.log.filter((line) => line.startsWith('payload')).length).toBe(step === 'bootstrap' ? 0 : 1);

    // What was drawn for the overtaken load goes back, so its canvas can be drawn into again.
    if (step === 'paint') expect(h.log.at(-1)).toBe('discard canvas');

    const failing = harness({ paint: () => Promise.reject('late failure') });
    failing.deps.paint = () => {
      failing.supersede();
      return Promise.reject('late failure');
    };
    await loadOverlay(null, failing.deps, failing.sink);
    expect(failing.log.some((line) => line.startsWith('fail'))).toBe(false);
  });
});

describe('a picture drawn ahead', () => {
  it('is used for its own monitor and capture: nothing is fetched or drawn again', async () => {
    const { log, deps, sink } = harness({ takePrepared: () => Promise.resolve('ahead') });
    await loadOverlay(payload(1), deps, sink);
    expect(log).toEqual(['mark js-evento-1', 'reset', 'payload 1', 'mark js-bytes-1', 'ready ahead', 'mark js-canvas-1']);
  });

  it('is given back when the load was overtaken while waiting for it', async () => {
    const h = harness();
    h.deps.takePrepared = () => {
      h.supersede();
      return Promise.resolve('ahead');
    };
    await loadOverlay(payload(1), h.deps, h.sink);
    expect(h.log.slice(3)).toEqual(['discard ahead']);
  });

  it('that failed leaves the load to fetch and draw as usual', async () => {
    const { log, deps, sink } = harness({ takePrepared: () => Promise.reject(new Error('gone')) });
    await loadOverlay(payload(1), deps, sink);
    expect(log.slice(3)).toEqual(['png 1', 'mark js-bytes-1', 'paint image/png 8', 'ready canvas', 'mark js-canvas-1']);
  });

  it('is fetched with the same fallback and drawn before any payload', async () => {
    const { log, deps } = harness({ freezePng: () => Promise.reject('sin PNG') });
    const ahead = preparePicture(deps, 2, 9);
    expect(await ahead.picture).toBe('canvas');
    expect(log).toEqual([`warn ${PNG_FALLBACK_WARNING}`, 'bmp 2', 'paint image/bmp 58']);
  });

  it.each([
    ['its own monitor and capture', 2, 9, true],
    ['another capture', 2, 10, false],
    ['another monitor', 1, 9, false],
  ])('matches %s', (_name, monitorId, generation, matches) => {
    const ahead = { monitorId: 2, generation: 9, picture: Promise.resolve('x') };
    expect(matchingPicture(ahead, monitorId, generation)).toBe(matches ? ahead.picture : null);
    expect(matchingPicture(null, 2, 9)).toBeNull();
  });
});

describe('errorText', () => {
  it.each([
    ['texto del núcleo', 'texto del núcleo'],
    [new Error('roto'), 'roto'],
    [{ message: 'objeto' }, 'objeto'],
    [42, '42'],
  ])('%o → %s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('monitorIndexFrom', () => {
  it.each([
    ['?monitor=1', 1],
    ['?x=2&monitor=12', 12],
    ['', 0],
    ['?monitor=', 0],
    ['?monitor=-1', 0],
    ['?monitor=abc', 0],
  ])('%s → %d', (search, index) => {
    expect(monitorIndexFrom(search)).toBe(index);
  });
});
