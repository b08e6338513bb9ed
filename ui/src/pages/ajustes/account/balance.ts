import { clamp } from '../../../shared/format';
import { checkoutErrorMessage, type CheckoutMessage } from './errors';

export const DEFAULT_FREE_LIMIT = 20;
export const POLL_INTERVAL_MS = 5000;

export interface CreditPack {
  quantity: number;
  /** US dollars, as shown */
  price: string;
  discounted: boolean;
}

export const CREDIT_PACKS: readonly CreditPack[] = [
  { quantity: 50, price: '1.49', discounted: false },
  { quantity: 100, price: '2.99', discounted: false },
  { quantity: 300, price: '8.99', discounted: false },
  { quantity: 500, price: '13.49', discounted: true },
  { quantity: 1000, price: '26.99', discounted: true },
];

export const FIRST_PACK = 50;

export interface Purchase {
  quantity: number;
  createdAt: string;
  /** cents */
  amount: number;
}

export interface Balance {
  permanent: number;
  freeRemaining: number;
  freeLimit: number;
  /** width of the free-uses bar, 0 to 100 */
  freePercent: number;
  purchases: Purchase[];
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function member(answer: unknown, key: string): unknown {
  return typeof answer === 'object' && answer !== null && !Array.isArray(answer)
    ? (answer as Record<string, unknown>)[key]
    : undefined;
}

function readPurchase(entry: unknown): Purchase | null {
  const quantity = member(entry, 'quantity');
  const amount = member(entry, 'amount');
  const createdAt = member(entry, 'created_at');
  if (!isNumber(quantity) || !isNumber(amount) || typeof createdAt !== 'string') return null;
  return { quantity, amount, createdAt };
}

// The credits service's answer reaches the page exactly as the service wrote it, so nothing in it
// is trusted: a field of the wrong type counts as missing and a malformed purchase is left out,
// rather than one odd value taking the whole tab down.
export function readBalance(answer: unknown): Balance {
  const permanent = member(answer, 'permanent');
  const remaining = member(answer, 'free_remaining');
  const limit = member(answer, 'free_limit');
  const purchases = member(answer, 'purchases');
  const freeRemaining = isNumber(remaining) ? remaining : DEFAULT_FREE_LIMIT;
  const freeLimit = isNumber(limit) ? limit : DEFAULT_FREE_LIMIT;
  const divisor = freeLimit === 0 ? DEFAULT_FREE_LIMIT : freeLimit;
  return {
    permanent: isNumber(permanent) ? permanent : 0,
    freeRemaining,
    freeLimit,
    freePercent: clamp((freeRemaining / divisor) * 100, 0, 100),
    purchases: Array.isArray(purchases)
      ? purchases.map(readPurchase).filter((purchase): purchase is Purchase => purchase !== null)
      : [],
  };
}

export function formatCents(cents: number): string {
  return `$${(cents / 100).toFixed(2)}`;
}

/** The purchase's date in the user's language; a date the browser cannot read is shown as sent. */
export function formatPurchaseDate(createdAt: string, language: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return createdAt;
  try {
    return date.toLocaleDateString(language);
  } catch {
    return date.toLocaleDateString();
  }
}

// ---------------------------------------------------------------------------------------------
// Polling

export interface PollerDeps {
  fetch: () => Promise<unknown>;
  onBalance: (answer: unknown) => void;
  onSyncFailed: (failed: boolean) => void;
  /** the window, for its focus */
  window: EventTarget;
  /** the document, for its visibility */
  document: EventTarget & { visibilityState: string };
}

export interface Poller {
  stop(): void;
}

// One request at a time: a slow service must not pile up requests, and an older answer must never
// land after a newer one. Hidden windows do not poll; coming back polls at once so the numbers a
// user returns to (after paying in the browser, say) are fresh.
export function startBalancePolling(deps: PollerDeps): Poller {
  let inFlight = false;
  let stopped = false;

  const poll = () => {
    if (stopped || inFlight) return;
    inFlight = true;
    let call: Promise<unknown>;
    try {
      call = deps.fetch();
    } catch (error) {
      call = Promise.reject(error);
    }
    call.then(
      (answer) => {
        inFlight = false;
        if (stopped || answer === null) return;
        deps.onBalance(answer);
        deps.onSyncFailed(false);
      },
      () => {
        inFlight = false;
        if (!stopped) deps.onSyncFailed(true);
      },
    );
  };
  const visible = () => deps.document.visibilityState === 'visible';
  const onVisibility = () => {
    if (visible()) poll();
  };
  const timer = setInterval(() => {
    if (visible()) poll();
  }, POLL_INTERVAL_MS);
  deps.window.addEventListener('focus', poll);
  deps.document.addEventListener('visibilitychange', onVisibility);
  poll();

  return {
    stop() {
      stopped = true;
      clearInterval(timer);
      deps.window.removeEventListener('focus', poll);
      deps.document.removeEventListener('visibilitychange', onVisibility);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Checkout

export interface CheckoutState {
  busy: boolean;
  message: CheckoutMessage | null;
}

export interface Checkout {
  pay(quantity: number): void;
  clearMessage(): void;
  dispose(): void;
}

// Busy is kept here, not in the view's state, so that a second click arriving before the view
// re-renders still finds the first checkout running.
export function createCheckout(deps: {
  open: (quantity: number) => Promise<unknown>;
  onState: (state: CheckoutState) => void;
}): Checkout {
  let state: CheckoutState = { busy: false, message: null };
  let disposed = false;
  const set = (next: CheckoutState) => {
    state = next;
    if (!disposed) deps.onState(next);
  };
  return {
    pay(quantity) {
      if (state.busy) return;
      set({ busy: true, message: null });
      let call: Promise<unknown>;
      try {
        call = deps.open(quantity);
      } catch (error) {
        call = Promise.reject(error);
      }
      call.then(
        () => set({ busy: false, message: null }),
        (failure: unknown) => set({ busy: false, message: checkoutErrorMessage(failure) }),
      );
    },
    clearMessage() {
      if (state.message !== null) set({ ...state, message: null });
    },
    dispose() {
      disposed = true;
    },
  };
}
