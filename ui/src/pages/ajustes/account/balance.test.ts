import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type CheckoutState,
  createCheckout,
  CREDIT_PACKS,
  formatCents,
  formatPurchaseDate,
  POLL_INTERVAL_MS,
  readBalance,
  startBalancePolling,
} from './balance';

describe('readBalance', () => {
  it.each([
    {
      name: 'no answer yet',
      answer: null,
      expected: { permanent: 0, freeRemaining: 20, freeLimit: 20, freePercent: 100, purchases: [] },
    },
    {
      name: 'a daily limit of 0',
      answer: { permanent: 3, free_remaining: 5, free_limit: 0 },
      expected: { permanent: 3, freeRemaining: 5, freeLimit: 0, freePercent: 25, purchases: [] },
    },
    {
      name: 'more left than the limit',
      answer: { free_remaining: 30, free_limit: 20 },
      expected: { permanent: 0, freeRemaining: 30, freeLimit: 20, freePercent: 100, purchases: [] },
    },
    {
      name: 'a negative count',
      answer: { free_remaining: -2, free_limit: 10 },
      expected: { permanent: 0, freeRemaining: -2, freeLimit: 10, freePercent: 0, purchases: [] },
    },
    {
      name: 'counts of the wrong type',
      answer: { permanent: '7', free_remaining: null, free_limit: [10], purchases: { quantity: 50 } },
      expected: { permanent: 0, freeRemaining: 20, freeLimit: 20, freePercent: 100, purchases: [] },
    },
    {
      name: 'an answer that is not an object',
      answer: [{ permanent: 9 }],
      expected: { permanent: 0, freeRemaining: 20, freeLimit: 20, freePercent: 100, purchases: [] },
    },
    {
      name: 'text for an answer',
      answer: 'permanent',
      expected: { permanent: 0, freeRemaining: 20, freeLimit: 20, freePercent: 100, purchases: [] },
    },
  ])('$name', ({ answer, expected }) => {
    expect(readBalance(answer)).toEqual(expected);
  });

  it('keeps the purchases it can show and leaves out the malformed ones', () => {
    const good = { quantity: 500, created_at: '2025-03-02T10:00:00Z', amount: 1349, currency: 'usd' };
    const balance = readBalance({
      purchases: [
        good,
        { quantity: '100', created_at: '2025-03-01T10:00:00Z', amount: 299 },
        { quantity: 100, created_at: 1740823200, amount: 299 },
        { quantity: 100, created_at: '2025-03-01T10:00:00Z', amount: null },
        { quantity: 100, created_at: '2025-03-01T10:00:00Z' },
        null,
        'compra',
        [500, '2025-03-02', 1349],
      ],
    });
    expect(balance.purchases).toEqual([{ quantity: 500, createdAt: '2025-03-02T10:00:00Z', amount: 1349 }]);
  });
});

describe('formatting', () => {
  it.each([
    [1349, '$13.49'],
    [149, '$1.49'],
    [5, '$0.05'],
    [0, '$0.00'],
    [2699, '$26.99'],
  ])('%i cents show as %s', (cents, text) => {
    expect(formatCents(cents)).toBe(text);
  });

  it('shows the local date of a purchase, and a date it cannot read as sent', () => {
    expect(formatPurchaseDate('2025-03-02T12:00:00Z', 'en-US')).toBe('3/2/2025');
    expect(formatPurchaseDate('ayer', 'es')).toBe('ayer');
    expect(formatPurchaseDate('2025-03-02T12:00:00Z', 'no-such-language-tag-!')).toMatch(/2025/);
  });

  it('offers the five packs, 50 to 1000, with the discount from 500', () => {
    expect(CREDIT_PACKS.map((pack) => [pack.quantity, pack.price, pack.discounted])).toEqual([
      [50, '1.49', false],
      [100, '2.99', false],
      [300, '8.99', false],
      [500, '13.49', true],
      [1000, '26.99', true],
    ]);
  });
});

// The window and document the poller watches, with a visibility the test sets.
class FakeDocument extends EventTarget {
  visibilityState = 'visible';
  set(state: 'visible' | 'hidden') {
    this.visibilityState = state;
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

function poller(answers: (() => Promise<unknown>)[] = []) {
  const win = new EventTarget();
  const doc = new FakeDocument();
  const balances: unknown[] = [];
  const failures: boolean[] = [];
  let calls = 0;
  const fetch = () => {
    const index = calls++;
    const answer = answers[index] ?? (() => Promise.resolve({ permanent: index }));
    return answer();
  };
  const handle = startBalancePolling({
    fetch,
    onBalance: (answer) => balances.push(answer),
    onSyncFailed: (failed) => failures.push(failed),
    window: win,
    document: doc,
  });
  return { handle, win, doc, balances, failures, calls: () => calls };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('balance polling', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('asks at once, then every five seconds while visible', async () => {
    const p = poller();
    expect(p.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(p.calls()).toBe(4);
    expect(p.balances).toEqual([{ permanent: 0 }, { permanent: 1 }, { permanent: 2 }, { permanent: 3 }]);
    p.handle.stop();
  });

  it.each([
    { name: 'focus', wake: (p: ReturnType<typeof poller>) => p.win.dispatchEvent(new Event('focus')) },
    { name: 'visible again', wake: (p: ReturnType<typeof poller>) => p.doc.set('visible') },
  ])('does not poll while hidden; $name polls once at once', async ({ wake }) => {
    const p = poller();
    await settle();
    p.doc.set('hidden');
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 4);
    expect(p.calls()).toBe(1);
    wake(p);
    expect(p.calls()).toBe(2);
    p.handle.stop();
  });

  it('keeps one request outstanding; ticks and focus meanwhile are skipped', async () => {
    let release = (_answer: unknown) => {};
    const p = poller([() => new Promise((resolve) => (release = resolve))]);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    p.win.dispatchEvent(new Event('focus'));
    p.doc.set('visible');
    expect(p.calls()).toBe(1);
    release({ permanent: 40 });
    await settle();
    expect(p.balances).toEqual([{ permanent: 40 }]);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(p.calls()).toBe(2);
    p.handle.stop();
  });

  it('flags a failure, ignores a null answer, and clears the flag on the next success', async () => {
    const p = poller([
      () => Promise.resolve({ permanent: 5 }),
      () => Promise.reject('无法连接额度服务，请稍后重试'),
      () => Promise.resolve(null),
      () => Promise.resolve({ permanent: 6 }),
    ]);
    await settle();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(p.failures).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(p.balances).toEqual([{ permanent: 5 }]);
    expect(p.failures).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(p.balances).toEqual([{ permanent: 5 }, { permanent: 6 }]);
    expect(p.failures).toEqual([false, true, false]);
    p.handle.stop();
  });

  it('stops polling and drops a late answer once stopped', async () => {
    let release = (_answer: unknown) => {};
    const p = poller([() => new Promise((resolve) => (release = resolve))]);
    p.handle.stop();
    release({ permanent: 1 });
    p.win.dispatchEvent(new Event('focus'));
    p.doc.set('visible');
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(p.calls()).toBe(1);
    expect(p.balances).toEqual([]);
    expect(p.failures).toEqual([]);
  });
});

describe('checkout', () => {
  function checkout(answer: () => Promise<unknown>) {
    const states: CheckoutState[] = [];
    const open = vi.fn(answer);
    return { checkout: createCheckout({ open, onState: (state) => states.push(state) }), open, states };
  }

  it('opens one checkout for a double click', async () => {
    const { checkout: c, open, states } = checkout(() => Promise.resolve(null));
    c.pay(500);
    c.pay(500);
    await Promise.resolve();
    await Promise.resolve();
    expect(open.mock.calls).toEqual([[500]]);
    expect(states).toEqual([
      { busy: true, message: null },
      { busy: false, message: null },
    ]);
    c.pay(100);
    expect(open.mock.calls).toEqual([[500], [100]]);
  });

  it.each([
    ['测试支付尚未配置完成', { text: '测试支付尚未配置完成', translated: false }],
    ['支付链接无效', { text: 'No se pudo abrir el pago. Inténtalo de nuevo.', translated: true }],
    [new Error('boom'), { text: 'No se pudo abrir el pago. Inténtalo de nuevo.', translated: true }],
  ])('a failure %j shows its message and frees the button', async (failure, message) => {
    const { checkout: c, states } = checkout(() => Promise.reject(failure));
    c.pay(50);
    await vi.waitFor(() => expect(states.at(-1)).toEqual({ busy: false, message }));
    c.clearMessage();
    expect(states.at(-1)).toEqual({ busy: false, message: null });
  });
});
