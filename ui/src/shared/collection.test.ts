import { describe, expect, it } from 'vitest';
import { deferred } from './deferred';
import { followCollectionStatus, toolbarEnabled, type StatusFeed } from './collection';
import type { CollectionStatus } from './types';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// A feed whose subscription and status answer settle when the case says so.
function fakeFeed() {
  const registered = deferred<() => void>();
  const answer = deferred<CollectionStatus>();
  let handler: ((payload: unknown) => void) | undefined;
  const seen: CollectionStatus[] = [];
  const log: string[] = [];
  const feed: StatusFeed = {
    listen: (h) => {
      handler = h;
      log.push('listen');
      return registered.promise;
    },
    ask: () => {
      log.push('ask');
      return answer.promise;
    },
    set: (status) => void seen.push(status),
    listenFailed: () => void log.push('listen failed'),
  };
  return {
    feed,
    seen,
    log,
    registered,
    answer,
    event: (payload: unknown) => handler?.(payload),
    unlistened: () => log.includes('unlisten'),
    stop: () => void log.push('unlisten'),
  };
}

describe('following the collection status', () => {
  it('asks only once the subscription stands, and an event before the answer wins over it', async () => {
    const f = fakeFeed();
    followCollectionStatus(f.feed);
    await flush();
    expect(f.log).toEqual(['listen']);

    f.registered.resolve(f.stop);
    await flush();
    expect(f.log).toEqual(['listen', 'ask']);

    f.event({ active: true, count: 3 });
    f.answer.resolve({ active: true, count: 2 });
    await flush();
    expect(f.seen).toEqual([{ active: true, count: 3 }]);
  });

  it('takes the answer when no event came, and every later event', async () => {
    const f = fakeFeed();
    followCollectionStatus(f.feed);
    f.registered.resolve(f.stop);
    await flush();
    f.answer.resolve({ active: true, count: 1 });
    await flush();
    f.event({ active: false, count: 0 });
    expect(f.seen).toEqual([
      { active: true, count: 1 },
      { active: false, count: 0 },
    ]);
  });

  it('ignores a failed answer and payloads that are not a status', async () => {
    const f = fakeFeed();
    followCollectionStatus(f.feed);
    f.registered.resolve(f.stop);
    await flush();
    f.answer.reject('sin colección');
    await flush();
    for (const payload of [null, 'x', { active: 'yes', count: 1 }, { active: true }, { active: true, count: NaN }]) f.event(payload);
    expect(f.seen).toEqual([]);
  });

  it('a page left before the subscription stands drops it and never asks', async () => {
    const f = fakeFeed();
    const stop = followCollectionStatus(f.feed);
    stop();
    f.registered.resolve(f.stop);
    await flush();
    expect(f.log).toEqual(['listen', 'unlisten']);
  });

  it('a page left while the answer is on its way unsubscribes and keeps neither answer nor event', async () => {
    const f = fakeFeed();
    const stop = followCollectionStatus(f.feed);
    f.registered.resolve(f.stop);
    await flush();
    stop();
    expect(f.unlistened()).toBe(true);
    f.event({ active: true, count: 4 });
    f.answer.resolve({ active: true, count: 4 });
    await flush();
    expect(f.seen).toEqual([]);
  });
});

describe('toolbar buttons', () => {
  // The overlay passes "a selection is there" as canNext: with it, "done" works on an empty collection.
  it.each([
    [true, { next: true, done: true, exit: true }],
    [false, { next: false, done: false, exit: true }],
  ])('with nothing collected and canNext %s', (canNext, enabled) => {
    expect(toolbarEnabled({ count: 0, canNext, busy: false })).toEqual(enabled);
  });
});
