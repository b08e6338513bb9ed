import { describe, expect, it } from 'vitest';
import { deferred } from '../../shared/deferred';
import type { Settings } from '../../shared/types';
import { createMaterialSync, type GlassAttribute, loadRootView, setUpWindowFor, viewAfterLoad } from './raiz';

// A material command whose answers the test hands out in any order it likes.
function materialFixture() {
  const sent: { enabled: boolean; dark: boolean; answer: ReturnType<typeof deferred<boolean>> }[] = [];
  const stored: GlassAttribute[] = [];
  const sync = createMaterialSync(
    (enabled, dark) => {
      const answer = deferred<boolean>();
      sent.push({ enabled, dark, answer });
      return answer.promise;
    },
    (glass) => stored.push(glass),
  );
  return { sync, sent, stored, last: () => stored.at(-1) };
}

describe('root view after the first settings read', () => {
  it.each([
    ['not onboarded opens the welcome', { onboarded: false }, 'bienvenida'],
    ['onboarded opens the settings view', { onboarded: true }, 'ajustes'],
    ['a failed read opens the settings view', null, 'ajustes'],
  ] as const)('%s', (_name, settings, view) => {
    expect(viewAfterLoad(settings)).toBe(view);
  });

  it('applies the saved theme and language before choosing the view', async () => {
    const log: string[] = [];
    const settings = { onboarded: false, theme: 'claro', language: 'en' } as Settings;
    const view = await loadRootView(
      () => Promise.resolve(settings),
      (applied) => log.push(`apply ${applied.theme} ${applied.language}`),
    );
    expect(view).toBe('bienvenida');
    expect(log).toEqual(['apply claro en']);
  });

  it('falls back to the settings view without touching the stores when the read fails', async () => {
    const log: string[] = [];
    const view = await loadRootView(
      () => Promise.reject('No se han podido leer los ajustes'),
      () => log.push('apply'),
    );
    expect(view).toBe('ajustes');
    expect(log).toEqual([]);
  });
});

describe('window material: only the latest answer counts', () => {
  it('a stale answer arriving after the newer one loses', async () => {
    const { sync, sent, last } = materialFixture();
    const first = sync.request(true, true);
    const second = sync.request(true, false);
    sent[1].answer.resolve(false);
    await second;
    sent[0].answer.resolve(true);
    await first;
    expect(last()).toBe('false');
  });

  it('a stale failure does not switch the backdrop off', async () => {
    const { sync, sent, last } = materialFixture();
    const first = sync.request(true, true);
    const second = sync.request(true, false);
    sent[1].answer.resolve(true);
    await second;
    sent[0].answer.reject('refused');
    await first;
    expect(last()).toBe('true');
  });

  it.each([
    ['an answer of true', (d: ReturnType<typeof deferred<boolean>>) => d.resolve(true), 'true'],
    ['an answer of false', (d: ReturnType<typeof deferred<boolean>>) => d.resolve(false), 'false'],
    ['a failure', (d: ReturnType<typeof deferred<boolean>>) => d.reject('no effect'), 'false'],
  ] as const)('the latest call stores %s', async (_name, settle, glass) => {
    const { sync, sent, stored } = materialFixture();
    const done = sync.request(true, true);
    settle(sent[0].answer);
    await done;
    expect(stored).toEqual([glass]);
  });

  it('a command that throws instead of rejecting stores "false"', async () => {
    const stored: GlassAttribute[] = [];
    const sync = createMaterialSync(
      () => {
        throw new Error('window.__GLIMMORA__ is missing');
      },
      (glass) => stored.push(glass),
    );
    await sync.request(true, true);
    expect(stored).toEqual(['false']);
  });

  it('a view change turns the backdrop off before its own answer and outranks earlier calls', async () => {
    const { sync, sent, stored } = materialFixture();
    const before = sync.request(true, true);
    sent[0].answer.resolve(true);
    await before;
    const stale = sync.request(true, true);
    const change = sync.viewChanged(false, true);
    expect(stored).toEqual(['true', 'false']);
    expect(sent.map(({ enabled, dark }) => [enabled, dark])).toEqual([
      [true, true],
      [true, true],
      [false, true],
    ]);
    sent[1].answer.resolve(true);
    await stale;
    sent[2].answer.resolve(false);
    await change;
    expect(stored).toEqual(['true', 'false', 'false']);
  });

  it('answers still travelling after stop are dropped', async () => {
    const { sync, sent, stored } = materialFixture();
    const done = sync.request(true, true);
    sync.stop();
    sent[0].answer.resolve(true);
    await done;
    expect(stored).toEqual([]);
  });
});

describe('the window set up for the first real view', () => {
  // Window operations the test answers by hand, one by one, in any order.
  function windowFixture(refuse: string[] = []) {
    const log: string[] = [];
    const pending = new Map<string, ReturnType<typeof deferred<void>>>();
    const op = (name: string) => () => {
      log.push(name);
      const answer = deferred<void>();
      pending.set(name, answer);
      if (refuse.includes(name)) answer.reject('refused');
      return answer.promise;
    };
    const ops = {
      setDecorations: (on: boolean) => op(`decorations ${on}`)(),
      setTitle: (title: string) => op(`title ${title}`)(),
      setSize: (w: number, h: number) => op(`size ${w}x${h}`)(),
      ready: op('ready'),
    };
    return { ops, log, answer: (name: string) => pending.get(name)?.resolve() };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ['bienvenida', ['decorations true', 'title Glimmora', 'size 840x640']],
    ['ajustes', ['decorations false', 'title Glimmora · Settings', 'size 840x640']],
  ] as const)('%s: ready is said only once the frame, title and size are all set', async (view, setUp) => {
    const w = windowFixture();
    const done = setUpWindowFor(view, () => w.ops);
    expect(w.log).toEqual(setUp);
    w.answer(setUp[0]);
    w.answer(setUp[2]);
    await settle();
    expect(w.log).not.toContain('ready');
    w.answer(setUp[1]);
    await done;
    expect(w.log).toEqual([...setUp, 'ready']);
  });

  it('a refused operation, or no window at all, never keeps the page from saying it is ready', async () => {
    const w = windowFixture(['decorations false', 'size 840x640']);
    const done = setUpWindowFor('ajustes', () => w.ops);
    w.answer('title Glimmora · Settings');
    await done;
    expect(w.log.at(-1)).toBe('ready');
    await expect(
      setUpWindowFor('ajustes', () => {
        throw new Error('no page API');
      }),
    ).resolves.toBeUndefined();
  });
});
