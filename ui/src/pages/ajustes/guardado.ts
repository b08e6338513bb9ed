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

interface Entry {
  id: number;
  change: SettingsChange;
  state: 'open' | 'saved' | 'failed';
}

interface Batch {
  record: Settings;
  retry: boolean;
  waiters: Waiter[];
  entries: Entry[];
}

export interface SettingsSaver {
  /** Saves `record`, the view's copy with `change` merged into it. */
  save(record: Settings, change: SettingsChange, retry?: boolean): Promise<Settings>;
  /**
   * Reads the core's record through `read` and answers it with every change that the core may
   * not have stored when it answered put back over it; null when the answer of a reload started
   * later has already been used, since this one then says less.
   */
  reload(read: () => Promise<Settings>): Promise<Settings | null>;
}

// Two saves racing each other could land in either order, leaving the older record stored. Here
// only one call is ever in flight; what arrives meanwhile is folded into a single follow-up call
// that carries the newest record, so the last change the user made is the one that sticks.
//
// A reload races the saves too: its answer may have been read before a queued or in-flight save
// reached the core, and taking it as it stands would show, and then send back with the next
// change, the older value. So the saver keeps each change until it is known to be in the core
// (saved before a reload began) and puts the ones a reload cannot vouch for back over its answer.
// A failed change is not put back: the core does not hold it, and the view shows what it holds.
export function createSettingsSaver(send: (record: Settings, retry: boolean) => Promise<Settings>): SettingsSaver {
  let inFlight = false;
  let pending: Batch | null = null;
  let entries: Entry[] = [];
  let nextEntry = 0;
  // The first change each running reload must put back over its answer.
  const running = new Map<number, number>();
  let nextReload = 0;
  let lastUsedReload = -1;

  const prune = (): void => {
    let keepFrom = nextEntry;
    for (const first of running.values()) keepFrom = Math.min(keepFrom, first);
    entries = entries.filter((entry) => entry.state === 'open' || entry.id >= keepFrom);
  };

  const settle = (batch: Batch, state: 'saved' | 'failed'): void => {
    for (const entry of batch.entries) entry.state = state;
    prune();
  };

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
        settle(batch, 'saved');
        for (const waiter of batch.waiters) waiter.resolve(saved);
        pump();
      },
      (error: unknown) => {
        inFlight = false;
        settle(batch, 'failed');
        for (const waiter of batch.waiters) waiter.reject(error);
        pump();
      },
    );
  };

  const rebase = (loaded: Settings, first: number): Settings => {
    let record = { ...loaded };
    for (const entry of entries) {
      if (entry.id >= first && entry.state !== 'failed') record = { ...record, ...entry.change };
    }
    // The queued call goes out later with whatever else the answer brought (a takeover's keys).
    if (pending) pending.record = record;
    return record;
  };

  return {
    save(record, change, retry = false) {
      const entry: Entry = { id: nextEntry++, change, state: 'open' };
      entries.push(entry);
      return new Promise<Settings>((resolve, reject) => {
        if (pending) {
          pending.record = record;
          pending.retry = pending.retry || retry;
          pending.waiters.push({ resolve, reject });
          pending.entries.push(entry);
        } else {
          pending = { record, retry, waiters: [{ resolve, reject }], entries: [entry] };
        }
        pump();
      });
    },

    reload(read) {
      const ticket = nextReload++;
      running.set(ticket, entries.find((entry) => entry.state === 'open')?.id ?? nextEntry);
      let answer: Promise<Settings>;
      try {
        answer = read();
      } catch (error) {
        answer = Promise.reject(error);
      }
      return answer.then(
        (loaded) => {
          const first = running.get(ticket) ?? nextEntry;
          running.delete(ticket);
          let result: Settings | null = null;
          if (ticket > lastUsedReload) {
            lastUsedReload = ticket;
            result = rebase(loaded, first);
          }
          prune();
          return result;
        },
        (error: unknown) => {
          running.delete(ticket);
          prune();
          throw error;
        },
      );
    },
  };
}
