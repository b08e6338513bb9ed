import { globalTimers, type Timers } from '../secuencia';

export const FEEDBACK_VISIBLE_MS = 1000;

// The flash lasts exactly as long as its animation; the page reports the end itself rather than
// leaving it to the core's later fallback. Returns the cancel for a showing replaced or unmounted.
export function dismissAfterFlash(
  sequence: number,
  dismiss: (sequence: number) => void,
  timers: Timers = globalTimers,
): () => void {
  const handle = timers.set(() => dismiss(sequence), FEEDBACK_VISIBLE_MS);
  return () => timers.clear(handle);
}
