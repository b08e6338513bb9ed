import { describe, expect, it } from 'vitest';
import { acceptSequence, nextSequence, presentAfterTwoFrames, type AcceptDeps, type Frames } from './secuencia';

describe('accepting a sequence', () => {
  it.each<{ name: string; value: unknown; sequence: number }>([
    { name: 'zero', value: 0, sequence: 0 },
    { name: 'negative', value: -1, sequence: 0 },
    { name: 'fraction', value: 2.5, sequence: 0 },
    { name: 'text', value: '3', sequence: 0 },
    { name: '2^53', value: 2 ** 53, sequence: 0 },
    { name: 'NaN', value: Number.NaN, sequence: 0 },
    { name: 'null (ready before any showing)', value: null, sequence: 0 },
    { name: '2^53 - 1', value: 2 ** 53 - 1, sequence: 2 ** 53 - 1 },
    { name: 'a valid 4', value: 4, sequence: 4 },
  ])('$name → $sequence', ({ value, sequence }) => {
    expect(nextSequence(0, value)).toBe(sequence);
  });

  it('never lowers the sequence', () => {
    expect(nextSequence(3, 2)).toBe(3);
    expect(nextSequence(3, 5)).toBe(5);
  });

  function page(language: (value: number) => Promise<string>) {
    let sequence = 0;
    let mounted = true;
    const languages: string[] = [];
    const asked: unknown[] = [];
    const deps = (value: unknown): AcceptDeps => ({
      mounted: () => mounted,
      settingsLanguage: () => {
        asked.push(value);
        return language(value as number);
      },
      setLanguage: (l) => void languages.push(l),
      commit: (v) => {
        sequence = nextSequence(sequence, v);
      },
    });
    return {
      accept: (value: unknown) => acceptSequence(value, deps(value)),
      sequence: () => sequence,
      languages,
      asked,
      unmount: () => {
        mounted = false;
      },
    };
  }

  it('an event for 3 and a ready answer of 2 leave the page on 3 even when the 3 settles last', async () => {
    let releaseEvent!: () => void;
    const eventSettings = new Promise<void>((resolve) => (releaseEvent = resolve));
    const p = page((value) => (value === 3 ? eventSettings.then(() => 'en') : Promise.resolve('zh-CN')));
    const event = p.accept(3);
    await p.accept(2);
    expect(p.sequence()).toBe(2);
    releaseEvent();
    await event;
    expect(p.sequence()).toBe(3);
    expect(p.languages).toEqual(['zh-CN', 'en']);
  });

  it('ignores an invalid value without asking for settings', async () => {
    const p = page(() => Promise.resolve('en'));
    await p.accept(0);
    await p.accept('3');
    expect(p.asked).toEqual([]);
    expect(p.sequence()).toBe(0);
  });

  it('still shows the popup when the settings cannot be read', async () => {
    const p = page(() => Promise.reject(new Error('settings unreadable')));
    await p.accept(7);
    expect(p.languages).toEqual([]);
    expect(p.sequence()).toBe(7);
  });

  it('does nothing for a page unmounted before or while settings are read', async () => {
    let release!: () => void;
    const p = page(() => new Promise((resolve) => (release = () => resolve('en'))));
    const pending = p.accept(5);
    p.unmount();
    release();
    await pending;
    await p.accept(6);
    expect(p.sequence()).toBe(0);
    expect(p.asked).toEqual([5]);
  });
});

describe('the details of a showing', () => {
  function deps(details: (value: number) => Promise<unknown>, order: string[]): AcceptDeps {
    return {
      mounted: () => true,
      settingsLanguage: () => Promise.resolve('en'),
      setLanguage: () => void order.push('language'),
      details: (value) => {
        order.push('details');
        return details(value);
      },
      commit: (value, said) => void order.push(`commit ${value} ${JSON.stringify(said)}`),
    };
  }

  it('are settled before the sequence is committed, with it', async () => {
    const order: string[] = [];
    await acceptSequence(4, deps((value) => Promise.resolve({ title: `t${value}` }), order));
    expect(order).toEqual(['language', 'details', 'commit 4 {"title":"t4"}']);
  });

  it('that cannot be had leave a plain showing, still committed', async () => {
    const order: string[] = [];
    await acceptSequence(2, deps(() => Promise.reject(new Error('gone')), order));
    expect(order).toEqual(['language', 'details', 'commit 2 null']);
  });
});

describe('presenting after two frames', () => {
  function frames(hidden = false) {
    let next = 1;
    const queued = new Map<number, () => void>();
    const api: Frames = {
      request: (callback) => {
        queued.set(next, callback);
        return next++;
      },
      cancel: (handle) => void queued.delete(handle),
      hidden: () => hidden,
    };
    const tick = () => {
      const due = [...queued.values()];
      queued.clear();
      due.forEach((callback) => callback());
    };
    return { api, tick, queued };
  }

  it('presents on the second frame, and a sequence left after one frame is never presented', () => {
    const f = frames();
    const presented: number[] = [];
    const present = (sequence: number) => void presented.push(sequence);

    const cancelFirst = presentAfterTwoFrames(1, present, f.api);
    f.tick();
    cancelFirst();
    const cancelSecond = presentAfterTwoFrames(2, present, f.api);
    f.tick();
    expect(presented).toEqual([]);
    f.tick();
    f.tick();
    expect(presented).toEqual([2]);
    cancelSecond();
    expect(presented).toEqual([2]);
  });

  // A hidden window's page gets no frames until the core shows it, which it does only when asked.
  it('a hidden page presents at once instead of waiting for frames that never come', () => {
    const f = frames(true);
    const presented: number[] = [];
    presentAfterTwoFrames(3, (sequence) => void presented.push(sequence), f.api);
    expect(presented).toEqual([3]);
    expect(f.queued.size).toBe(0);
  });
});
