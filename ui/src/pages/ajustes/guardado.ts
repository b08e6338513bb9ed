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
  /**
   * Takes in a change that another window has already stored in the core, so that no record this
   * saver sends afterwards, nor the answer of a reload read before it, carries the older value.
   */
  adopt(change: SettingsChange): void;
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
//
// Some settings are also chosen elsewhere (the capture overlay's style and ratio pickers), and the
// view hears of them only by event. Such a change goes into the queued record and is put back over
// the answers of the reloads that may have read the core before it. A record already on its way
// may still hold the older value and land after the other window's write; once it has landed, the
// view's newest record is sent again so that the core ends with the value chosen last.
export function createSettingsSaver(send: (record: Settings, retry: boolean) => Promise<Settings>): SettingsSaver {
  let inFlight: Batch | null = null;
  let pending: Batch | null = null;
  // The view's copy as the saver last saw it: what it saves, and the reload answers it hands out.
  let latest: Settings | null = null;
  let resendAfterFlight = false;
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
    inFlight = batch;
    let call: Promise<Settings>;
    try {
      call = send(batch.record, batch.retry);
    } catch (error) {
      call = Promise.reject(error);
    }
    call.then(
      (saved) => {
        inFlight = null;
        settle(batch, 'saved');
        if (resendAfterFlight && !pending && latest) {
          pending = { record: latest, retry: false, waiters: [], entries: [] };
        }
        resendAfterFlight = false;
        for (const waiter of batch.waiters) waiter.resolve(saved);
        pump();
      },
      (error: unknown) => {
        inFlight = null;
        // The core kept its own value: nothing was written back over the other window's change.
        resendAfterFlight = false;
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
    latest = record;
    return record;
  };

  return {
    save(record, change, retry = false) {
      latest = record;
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

    adopt(change) {
      // Already in the core, so only the reloads running now need it put back.
      entries.push({ id: nextEntry++, change, state: 'saved' });
      prune();
      if (pending) pending.record = { ...pending.record, ...change };
      if (latest) latest = { ...latest, ...change };
      const sending = inFlight?.record;
      if (sending && Object.entries(change).some(([key, value]) => sending[key as keyof Settings] !== value)) {
        resendAfterFlight = true;
      }
    },
  };
}
