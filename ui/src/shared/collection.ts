import type { CollectionStatus } from './types';

export const INACTIVE_COLLECTION: CollectionStatus = { active: false, count: 0 };

/** The most images one collection holds; the core refuses more. */
export const COLLECTION_LIMIT = 10;

export function isCollectionStatus(value: unknown): value is CollectionStatus {
  if (!value || typeof value !== 'object') return false;
  const { active, count } = value as Partial<CollectionStatus>;
  return typeof active === 'boolean' && typeof count === 'number' && Number.isFinite(count);
}

export interface StatusFeed {
  listen(handler: (payload: unknown) => void): Promise<() => void>;
  ask(): Promise<CollectionStatus>;
  set(status: CollectionStatus): void;
  listenFailed(error: unknown): void;
}

// The status is asked only once the subscription stands, so a change published in between is
// not missed; an event that beats the answer is newer than that answer, so the answer is dropped.
// A failed answer leaves the page as it is: the next event brings the status anyway.
// Returns the stop for the page leaving.
export function followCollectionStatus(feed: StatusFeed): () => void {
  let mounted = true;
  let eventSeen = false;
  let unlisten: (() => void) | undefined;
  feed
    .listen((payload) => {
      eventSeen = true;
      if (mounted && isCollectionStatus(payload)) feed.set(payload);
    })
    .then(
      (stop) => {
        if (!mounted) {
          stop();
          return;
        }
        unlisten = stop;
        feed.ask().then(
          (answer) => {
            if (mounted && !eventSeen && isCollectionStatus(answer)) feed.set(answer);
          },
          () => undefined,
        );
      },
      (error: unknown) => feed.listenFailed(error),
    );
  return () => {
    mounted = false;
    unlisten?.();
  };
}

export interface ToolbarInputs {
  count: number;
  busy: boolean;
  canNext: boolean;
}

export interface ToolbarEnabled {
  next: boolean;
  done: boolean;
  exit: boolean;
}

// "Done" with nothing collected is still offered while the next image can be taken with it (the
// overlay hands its selection along); leaving is always possible unless an action runs.
export function toolbarEnabled({ count, busy, canNext }: ToolbarInputs): ToolbarEnabled {
  return {
    next: !busy && canNext,
    done: !busy && !(count === 0 && !canNext),
    exit: !busy,
  };
}
