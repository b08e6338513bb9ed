import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToastTimers, type ToastEnd, type ToastTimers } from './temporizador';

function toast() {
  const ends: [ToastEnd, number][] = [];
  let leaving = false;
  const timers = createToastTimers({
    setLeaving: (value) => {
      leaving = value;
    },
    end: (how, sequence) => void ends.push([how, sequence]),
  });
  return { timers, ends, leaving: () => leaving };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('completion toast countdown', () => {
  it('fades at 4 s and is dismissed once the fade is over', () => {
    const t = toast();
    t.timers.start(1, false);
    vi.advanceTimersByTime(3999);
    expect(t.leaving()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.leaving()).toBe(true);
    vi.advanceTimersByTime(159);
    expect(t.ends).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(t.ends).toEqual([['dismiss', 1]]);
  });

  it.each([
    { holder: 'pointer', hold: (t: ToastTimers) => t.pointerEnter(), release: (t: ToastTimers) => t.pointerLeave() },
    { holder: 'focus', hold: (t: ToastTimers) => t.focusIn(), release: (t: ToastTimers) => t.focusOut() },
  ])('$holder on the card holds it, even mid-fade, and leaving restarts a fresh 4 s', ({ hold, release }) => {
    const t = toast();
    t.timers.start(1, false);
    vi.advanceTimersByTime(4100);
    expect(t.leaving()).toBe(true);
    hold(t.timers);
    expect(t.leaving()).toBe(false);
    vi.advanceTimersByTime(600_000);
    expect(t.ends).toEqual([]);
    release(t.timers);
    vi.advanceTimersByTime(3999);
    expect(t.leaving()).toBe(false);
    vi.advanceTimersByTime(161);
    expect(t.ends).toEqual([['dismiss', 1]]);
  });

  it('a showing that starts under the pointer, or keeps it while focus leaves, does not count down', () => {
    const t = toast();
    t.timers.start(1, true);
    t.timers.focusIn();
    t.timers.focusOut();
    vi.advanceTimersByTime(600_000);
    expect(t.ends).toEqual([]);
    t.timers.pointerLeave();
    vi.advanceTimersByTime(4160);
    expect(t.ends).toEqual([['dismiss', 1]]);
  });
});

describe('completion toast ends once per showing', () => {
  type Step = 'body' | 'close' | 'leave' | number | { start: number };
  const cases: { name: string; steps: Step[]; ends: [ToastEnd, number][] }[] = [
    { name: 'body click after the countdown sends nothing more', steps: [4160, 'body'], ends: [['dismiss', 1]] },
    { name: 'close after a body click sends nothing more', steps: ['body', 'close'], ends: [['open', 1]] },
    { name: 'a body click mid-fade wins over the fade', steps: [4000, 'body', 10_000], ends: [['open', 1]] },
    { name: 'the countdown after a close sends nothing more', steps: ['close', 'leave', 10_000], ends: [['dismiss', 1]] },
    {
      name: 'a new showing can end again',
      steps: ['close', { start: 2 }, 'body', 10_000],
      ends: [['dismiss', 1], ['open', 2]],
    },
    {
      name: 'a new showing mid-fade cancels the fade and restarts the countdown',
      steps: [4000, { start: 2 }, 3999, 'body'],
      ends: [['open', 2]],
    },
    { name: 'a new showing mid-fade counts a full 4 s again', steps: [4100, { start: 2 }, 4159], ends: [] },
    { name: 'and then ends as its own showing', steps: [4100, { start: 2 }, 4160], ends: [['dismiss', 2]] },
  ];
  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, { steps, ends }) => {
    const t = toast();
    t.timers.start(1, false);
    for (const step of steps) {
      if (typeof step === 'number') vi.advanceTimersByTime(step);
      else if (typeof step === 'object') t.timers.start(step.start, false);
      else if (step === 'body') t.timers.bodyClick();
      else if (step === 'close') t.timers.closeClick();
      else t.timers.pointerLeave();
    }
    expect(t.ends).toEqual(ends);
  });

  it('a new showing mid-fade shows the card again', () => {
    const t = toast();
    t.timers.start(1, false);
    vi.advanceTimersByTime(4000);
    t.timers.start(2, false);
    expect(t.leaving()).toBe(false);
  });

  it('stop leaves nothing running', () => {
    const t = toast();
    t.timers.start(1, false);
    vi.advanceTimersByTime(4000);
    t.timers.stop();
    vi.advanceTimersByTime(600_000);
    expect(t.ends).toEqual([]);
  });
});
