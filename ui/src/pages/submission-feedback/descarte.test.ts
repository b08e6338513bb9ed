import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissAfterFlash } from './descarte';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('submission feedback dismissal', () => {
  // The page never learns whether the core showed the window; the dismissal depends on nothing
  // but the arrival of each sequence.
  it('dismisses each showing 1 s after its sequence, and a replaced one never', () => {
    const sent: number[] = [];
    const dismiss = (sequence: number) => void sent.push(sequence);
    let cancel = dismissAfterFlash(1, dismiss);
    vi.advanceTimersByTime(999);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([1]);

    cancel();
    cancel = dismissAfterFlash(2, dismiss);
    vi.advanceTimersByTime(600);
    cancel();
    cancel = dismissAfterFlash(3, dismiss);
    vi.advanceTimersByTime(999);
    expect(sent).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([1, 3]);
  });

  it('sends nothing once cancelled by unmounting', () => {
    const dismiss = vi.fn();
    const cancel = dismissAfterFlash(4, dismiss);
    vi.advanceTimersByTime(500);
    cancel();
    vi.advanceTimersByTime(60_000);
    expect(dismiss).not.toHaveBeenCalled();
  });
});
