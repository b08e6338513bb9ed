import { describe, expect, it } from 'vitest';
import type { AccountSummary } from '../../../shared/types';
import { createSessionStore } from './session';

const ANA: AccountSummary = { id: 'a', address: 'ana@example.com', provider: 'email' };
const EVA: AccountSummary = { id: 'e', address: 'eva@example.com', provider: 'email' };

interface Pending<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

// A core whose answers the test hands out one by one, in any order.
function setUp(options: { signOut?: () => Promise<unknown> } = {}) {
  const sessions: Pending<AccountSummary | null>[] = [];
  let fire = () => {};
  let unsubscribed = 0;
  let releaseListen = () => {};
  const store = createSessionStore({
    session: () => new Promise((resolve, reject) => sessions.push({ resolve, reject })),
    signOut: options.signOut ?? (() => Promise.resolve(null)),
    listen: (handler) => {
      fire = handler;
      return new Promise((resolve) => {
        releaseListen = () => resolve(() => (unsubscribed += 1));
      });
    },
  });
  return {
    store,
    sessions,
    fire: () => fire(),
    releaseListen: () => releaseListen(),
    unsubscribed: () => unsubscribed,
  };
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('session store', () => {
  it('is loading until the first answer, then holds the account', async () => {
    const s = setUp();
    s.store.start();
    expect(s.store.getState()).toEqual({ summary: null, loading: true, error: null });
    s.sessions[0].resolve(ANA);
    await settle();
    expect(s.store.getState()).toEqual({ summary: ANA, loading: false, error: null });
  });

  it('applies only the latest answer when loads overlap', async () => {
    const s = setUp();
    s.store.start();
    s.fire();
    s.sessions[1].resolve(EVA);
    await settle();
    s.sessions[0].resolve(ANA);
    await settle();
    expect(s.store.getState().summary).toEqual(EVA);
  });

  it('shows a failed load as signed out with the failure, and a retry clears it', async () => {
    const s = setUp();
    s.store.start();
    s.sessions[0].reject('auth_unconfigured');
    await settle();
    expect(s.store.getState()).toEqual({ summary: null, loading: false, error: 'auth_unconfigured' });
    void s.store.load();
    s.sessions[1].resolve(null);
    await settle();
    expect(s.store.getState()).toEqual({ summary: null, loading: false, error: null });
  });

  it('takes a sign-in from the form over a load still on its way', async () => {
    const s = setUp();
    s.store.start();
    s.store.signedIn(ANA);
    s.sessions[0].resolve(null);
    await settle();
    expect(s.store.getState()).toEqual({ summary: ANA, loading: false, error: null });
  });

  it('keeps a failed sign-out on screen after the reload', async () => {
    const s = setUp({ signOut: () => Promise.reject('auth_logout') });
    s.store.start();
    s.sessions[0].resolve(ANA);
    await settle();
    const signingOut = s.store.signOut();
    await settle();
    s.sessions[1].resolve(null);
    await signingOut;
    expect(s.store.getState()).toEqual({ summary: null, loading: false, error: 'auth_logout' });
  });

  it('drops late answers and the subscription once stopped, even one that arrives later', async () => {
    const s = setUp();
    s.store.start();
    s.store.stop();
    s.sessions[0].resolve(ANA);
    s.releaseListen();
    await settle();
    expect(s.store.getState()).toEqual({ summary: null, loading: true, error: null });
    expect(s.unsubscribed()).toBe(1);
  });
});
