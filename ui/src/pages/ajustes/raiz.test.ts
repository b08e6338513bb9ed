import { describe, expect, it } from 'vitest';
import type { Settings } from '../../shared/types';
import { createMaterialSync, type GlassAttribute, loadRootView, viewAfterLoad } from './raiz';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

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
