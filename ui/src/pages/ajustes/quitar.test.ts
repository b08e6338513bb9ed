import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONFIRM_WINDOW_MS, createRemoval, type RemovalState } from './quitar';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function setUp(answer: () => Promise<boolean>) {
  const states: RemovalState[] = [];
  const errors: unknown[] = [];
  const remove = vi.fn(answer);
  const removal = createRemoval({ remove, onState: (s) => states.push(s), onError: (e) => errors.push(e) });
  return { removal, states, errors, remove };
}

describe('snipping tool removal', () => {
  it('falls back from "confirmar" once the confirmation window has passed', () => {
    const { removal, states, remove } = setUp(() => Promise.resolve(true));
    removal.press();
    vi.advanceTimersByTime(CONFIRM_WINDOW_MS - 1);
    expect(states).toEqual(['confirmar']);
    vi.advanceTimersByTime(1);
    expect(states).toEqual(['confirmar', 'none']);
    expect(CONFIRM_WINDOW_MS).toBe(5000);

    // Armed again from scratch: one press only arms, it never removes.
    removal.press();
    expect(remove).not.toHaveBeenCalled();
    expect(states.at(-1)).toBe('confirmar');
  });

  it.each([
    { name: 'removed', answer: () => Promise.resolve(true), final: 'quitada', errors: [] },
    { name: 'not installed', answer: () => Promise.resolve(false), final: 'ya no estaba', errors: [] },
    { name: 'failed', answer: () => Promise.reject('Acceso denegado'), final: 'none', errors: ['Acceso denegado'] },
  ])('second press within the window: $name', async ({ answer, final, errors: expectedErrors }) => {
    const { removal, states, errors, remove } = setUp(answer);
    removal.press();
    vi.advanceTimersByTime(CONFIRM_WINDOW_MS - 1);
    removal.press();
    expect(remove).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CONFIRM_WINDOW_MS);
    expect(states).toEqual(['confirmar', 'quitando', final]);
    expect(errors).toEqual(expectedErrors);
  });

  it('ignores presses while removing and after it is done', async () => {
    let finish: (removed: boolean) => void = () => undefined;
    const { removal, states, remove } = setUp(() => new Promise<boolean>((resolve) => (finish = resolve)));
    removal.press();
    removal.press();
    removal.press();
    finish(true);
    await vi.advanceTimersByTimeAsync(0);
    removal.press();
    expect(remove).toHaveBeenCalledTimes(1);
    expect(states).toEqual(['confirmar', 'quitando', 'quitada']);
  });

  it('reports nothing after it is disposed', () => {
    const { removal, states } = setUp(() => Promise.resolve(true));
    removal.press();
    removal.dispose();
    vi.advanceTimersByTime(CONFIRM_WINDOW_MS);
    expect(states).toEqual(['confirmar']);
  });
});
