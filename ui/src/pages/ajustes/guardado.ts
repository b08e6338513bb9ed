import type { Settings } from '../../shared/types';

export type SettingsChange = Partial<Settings>;

export interface MergedChange {
  record: Settings;
  /** the core re-registers the capture hot key only when asked to */
  retry: boolean;
}

export function mergeChange(current: Settings, change: SettingsChange): MergedChange {
  return { record: { ...current, ...change }, retry: Object.hasOwn(change, 'captureShortcut') };
}

interface Waiter {
  resolve(saved: Settings): void;
  reject(error: unknown): void;
}

interface Batch {
  record: Settings;
  retry: boolean;
  waiters: Waiter[];
}

export interface SettingsSaver {
  save(record: Settings, retry?: boolean): Promise<Settings>;
}

// Two saves racing each other could land in either order, leaving the older record stored. Here
// only one call is ever in flight; what arrives meanwhile is folded into a single follow-up call
// that carries the newest record, so the last change the user made is the one that sticks.
export function createSettingsSaver(send: (record: Settings, retry: boolean) => Promise<Settings>): SettingsSaver {
  let inFlight = false;
  let pending: Batch | null = null;

  const pump = (): void => {
    if (inFlight || !pending) return;
    const batch = pending;
    pending = null;
    inFlight = true;
    let call: Promise<Settings>;
    try {
      call = send(batch.record, batch.retry);
    } catch (error) {
      call = Promise.reject(error);
    }
    call.then(
      (saved) => {
        inFlight = false;
        for (const waiter of batch.waiters) waiter.resolve(saved);
        pump();
      },
      (error: unknown) => {
        inFlight = false;
        for (const waiter of batch.waiters) waiter.reject(error);
        pump();
      },
    );
  };

  return {
    save(record, retry = false) {
      return new Promise<Settings>((resolve, reject) => {
        if (pending) {
          pending.record = record;
          pending.retry = pending.retry || retry;
          pending.waiters.push({ resolve, reject });
        } else {
          pending = { record, retry, waiters: [{ resolve, reject }] };
        }
        pump();
      });
    },
  };
}
