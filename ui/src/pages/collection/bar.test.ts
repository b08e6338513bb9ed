import { describe, expect, it } from 'vitest';
import { deferred } from '../../shared/deferred';
import { toolbarEnabled } from '../../shared/collection';
import type { Settings } from '../../shared/types';
import type { Frames } from '../secuencia';
import { canNext, createActionRunner, startBar, type BarAction, type BarState } from './bar';

type Look = Pick<Settings, 'theme' | 'language'>;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the bar on its own page', () => {
  it.each([
    // count, active, busy → next, done, exit
    [0, false, false, { next: false, done: false, exit: true }],
    [0, true, false, { next: true, done: true, exit: true }],
    [1, false, false, { next: false, done: true, exit: true }],
    [1, true, false, { next: true, done: true, exit: true }],
    [10, false, false, { next: false, done: true, exit: true }],
    [10, true, false, { next: false, done: true, exit: true }],
    [0, false, true, { next: false, done: false, exit: false }],
    [0, true, true, { next: false, done: false, exit: false }],
    [1, true, true, { next: false, done: false, exit: false }],
    [10, true, true, { next: false, done: false, exit: false }],
  ])('count %i, active %s, busy %s', (count, active, busy, enabled) => {
    expect(toolbarEnabled({ count, busy, canNext: canNext({ active, count }) })).toEqual(enabled);
  });
});

describe('actions', () => {
  function runner() {
    const calls: BarAction[] = [];
    const pending = new Map<BarAction, ReturnType<typeof deferred<unknown>>>();
    const states: BarState[] = [];
    const command = (action: BarAction) => () => {
      calls.push(action);
      const d = deferred<unknown>();
      pending.set(action, d);
      return d.promise;
    };
    const run = createActionRunner({ next: command('next'), done: command('done'), exit: command('exit') }, (s) =>
      void states.push(s),
    );
    return { run, calls, pending, states, last: () => states[states.length - 1] };
  }

  it('runs one at a time: a second click while one runs does nothing', async () => {
    const r = runner();
    const first = r.run('next');
    await r.run('exit');
    await r.run('next');
    expect(r.calls).toEqual(['next']);
    expect(r.last()).toEqual({ busy: true, error: null });

    r.pending.get('next')!.resolve(null);
    await first;
    expect(r.last()).toEqual({ busy: false, error: null });
    const second = r.run('exit');
    expect(r.calls).toEqual(['next', 'exit']);
    r.pending.get('exit')!.resolve(null);
    await second;
  });

  it.each([
    ['当前不能继续收集截图', '当前不能继续收集截图'],
    [new Error('No hay colección'), 'No hay colección'],
    [{ message: 'objeto' }, 'objeto'],
  ])('a failure shows its text, and the next action clears it first', async (failure, text) => {
    const r = runner();
    const failing = r.run('next');
    r.pending.get('next')!.reject(failure);
    await failing;
    expect(r.last()).toEqual({ busy: false, error: text });

    const next = r.run('done');
    expect(r.last()).toEqual({ busy: true, error: null });
    r.pending.get('done')!.resolve(null);
    await next;
    expect(r.last()).toEqual({ busy: false, error: null });
  });

  it('a command that throws before answering still frees the bar', async () => {
    const states: BarState[] = [];
    const run = createActionRunner(
      {
        next: () => {
          throw new Error('window.__GLIMMORA__ is missing');
        },
        done: () => Promise.resolve(null),
        exit: () => Promise.resolve(null),
      },
      (s) => void states.push(s),
    );
    await run('next');
    expect(states.at(-1)).toEqual({ busy: false, error: 'window.__GLIMMORA__ is missing' });
  });
});

describe('start-up', () => {
  function fakeFrames(hidden = false) {
    let nextHandle = 1;
    const queued = new Map<number, () => void>();
    const frames: Frames = {
      request: (callback) => {
        queued.set(nextHandle, callback);
        return nextHandle++;
      },
      cancel: (handle) => void queued.delete(handle),
      hidden: () => hidden,
    };
    const tick = () => {
      const callbacks = [...queued.values()];
      queued.clear();
      for (const callback of callbacks) callback();
    };
    return { frames, tick, waiting: () => queued.size };
  }

  function start(hidden = false) {
    const settings = deferred<Look>();
    const log: string[] = [];
    const f = fakeFrames(hidden);
    const stop = startBar({
      getSettings: () => settings.promise,
      apply: (s) => void log.push(`apply ${s.theme} ${s.language}`),
      ready: () => {
        log.push('ready');
        return Promise.resolve(null);
      },
      readyFailed: () => void log.push('ready failed'),
      frames: f.frames,
    });
    return { settings, log, stop, ...f };
  }

  it('says ready only after the settings are applied and two frames have passed', async () => {
    const s = start();
    s.tick();
    expect(s.log).toEqual([]);
    s.settings.resolve({ theme: 'claro', language: 'en' });
    await flush();
    expect(s.log).toEqual(['apply claro en']);
    s.tick();
    expect(s.log).toEqual(['apply claro en']);
    s.tick();
    expect(s.log).toEqual(['apply claro en', 'ready']);
  });

  it('a hidden window, which gets no frames, says ready at once after applying the settings', async () => {
    const s = start(true);
    s.settings.resolve({ theme: 'oscuro', language: 'es' });
    await flush();
    expect(s.log).toEqual(['apply oscuro es', 'ready']);
  });

  it('never says ready when the settings cannot be read', async () => {
    const s = start();
    s.settings.reject('no se han podido leer los ajustes');
    await flush();
    s.tick();
    s.tick();
    expect(s.log).toEqual([]);
    expect(s.waiting()).toBe(0);
  });

  it.each([
    ['before the settings answer', 0],
    ['between the two frames', 1],
  ])('never says ready when the page is left %s', async (_when, framesBeforeLeaving) => {
    const s = start();
    if (framesBeforeLeaving === 0) s.stop();
    s.settings.resolve({ theme: 'claro', language: 'es' });
    await flush();
    for (let i = 0; i < framesBeforeLeaving; i++) s.tick();
    if (framesBeforeLeaving > 0) s.stop();
    s.tick();
    s.tick();
    expect(s.log).not.toContain('ready');
    expect(s.waiting()).toBe(0);
  });

  it('reports a refused ready instead of dropping it', async () => {
    const settings = Promise.resolve<Look>({ theme: 'claro', language: 'es' });
    const failures: unknown[] = [];
    const f = fakeFrames(true);
    startBar({
      getSettings: () => settings,
      apply: () => undefined,
      ready: () => Promise.reject('Command collection_ready not allowed by ACL'),
      readyFailed: (e) => void failures.push(e),
      frames: f.frames,
    });
    await flush();
    expect(failures).toEqual(['Command collection_ready not allowed by ACL']);
  });
});
