import { attempt } from '../../../shared/errors';
import { createListeners } from '../../../shared/listeners';
import type { AccountSummary, PasswordReset } from '../../../shared/types';
import { authErrorText } from './errors';

export const SEND_COOLDOWN_MS = 60_000;
export const CODE_MIN_DIGITS = 6;
export const CODE_MAX_DIGITS = 10;

export const PASSWORDS_DIFFER = 'Las contraseñas no coinciden';
export const PASSWORD_UPDATED = 'Contraseña actualizada. Inicia sesión con la nueva contraseña';
export const PASSWORD_UPDATED_SESSIONS_KEPT =
  'Contraseña actualizada, pero no se pudieron cerrar todas las sesiones. Inicia sesión de nuevo';

export type FormMode =
  | { kind: 'login' }
  | { kind: 'signup' }
  | { kind: 'recovery' }
  | { kind: 'signup-code'; email: string }
  | { kind: 'recovery-code'; email: string }
  | { kind: 'reset'; email: string };

/** the modes a link leads to */
export type LinkTarget = 'login' | 'signup' | 'recovery';

export interface FormState {
  mode: FormMode;
  email: string;
  password: string;
  confirm: string;
  code: string;
  busy: boolean;
  /** Spanish source text, translated by the view */
  error: string | null;
  info: string | null;
  offerResend: boolean;
  /** when the next code e-mail may be asked for, in `Date.now()` time */
  cooldownUntil: number | null;
  now: number;
}

export interface AuthApi {
  signIn(email: string, password: string): Promise<AccountSummary>;
  signUp(email: string, password: string): Promise<unknown>;
  verifySignup(email: string, code: string): Promise<AccountSummary>;
  resendSignup(email: string): Promise<unknown>;
  sendRecovery(email: string): Promise<unknown>;
  verifyRecovery(email: string, code: string): Promise<unknown>;
  resetPassword(password: string): Promise<PasswordReset>;
  cancelFlow(): Promise<unknown>;
}

/** What may stand in the code field: its digits, as many as a code can have. */
export function codeDigits(typed: string): string {
  return typed.replace(/[^0-9]/g, '').slice(0, CODE_MAX_DIGITS);
}

export function isCodeMode(mode: FormMode): boolean {
  return mode.kind === 'signup-code' || mode.kind === 'recovery-code';
}

// The card's heading and submit button in each mode (Spanish source texts, translated by the view).
export const MODE_TEXTS: Record<FormMode['kind'], { title: string; subtitle: string; submit: string }> = {
  login: {
    title: 'Que la información encuentre su orden',
    subtitle: 'Entra en Glimmora y sigue creando',
    submit: 'Iniciar sesión',
  },
  signup: { title: 'Crea tu cuenta', subtitle: 'Al menos 8 caracteres', submit: 'Enviar código' },
  'signup-code': { title: 'Verifica tu correo', subtitle: 'Tu correo protege tu cuenta', submit: 'Verificar y entrar' },
  recovery: { title: 'Recupera tu cuenta', subtitle: 'Tu correo protege tu cuenta', submit: 'Enviar código' },
  'recovery-code': { title: 'Recupera tu cuenta', subtitle: 'Tu correo protege tu cuenta', submit: 'Verificar código' },
  reset: { title: 'Elige una contraseña nueva', subtitle: 'Al menos 8 caracteres', submit: 'Guardar contraseña' },
};

export const withCountdown = (text: string, seconds: number) => (seconds > 0 ? `${text} (${seconds}s)` : text);

/** Whole seconds left before another code may be sent; 0 when it may. */
export function cooldownSeconds(state: Pick<FormState, 'cooldownUntil' | 'now'>): number {
  if (state.cooldownUntil === null) return 0;
  return Math.max(0, Math.ceil((state.cooldownUntil - state.now) / 1000));
}

export function submitDisabled(state: FormState): boolean {
  if (state.busy) return true;
  const kind = state.mode.kind;
  if ((kind === 'signup' || kind === 'recovery') && cooldownSeconds(state) > 0) return true;
  return isCodeMode(state.mode) && state.code.length < CODE_MIN_DIGITS;
}

export function resendDisabled(state: FormState): boolean {
  return state.busy || cooldownSeconds(state) > 0;
}

export interface SignInForm {
  getState(): FormState;
  subscribe(listener: () => void): () => void;
  setEmail(value: string): void;
  setPassword(value: string): void;
  setConfirm(value: string): void;
  setCode(value: string): void;
  submit(): Promise<void>;
  /** a link to another mode */
  goTo(target: LinkTarget): Promise<void>;
  /** "Reenviar código" in the code modes */
  resend(): Promise<void>;
  /** "Enviar correo de verificación" after a sign-in refused for an unconfirmed address */
  sendVerification(): Promise<void>;
  /** the form is on screen */
  attach(): void;
  /** the form went away: the flow it started at the service is abandoned */
  detach(): void;
}

const NO_SECRETS = { password: '', confirm: '', code: '' };

export function createSignInForm(deps: {
  api: AuthApi;
  onSignedIn: (summary: AccountSummary) => void;
  now?: () => number;
}): SignInForm {
  const now = deps.now ?? Date.now;
  const { api } = deps;
  let state: FormState = {
    mode: { kind: 'login' },
    email: '',
    ...NO_SECRETS,
    busy: false,
    error: null,
    info: null,
    offerResend: false,
    cooldownUntil: null,
    now: now(),
  };
  let attached = false;
  let ticker: ReturnType<typeof setInterval> | undefined;
  const listeners = createListeners();

  const set = (change: Partial<FormState>) => {
    state = { ...state, ...change };
    listeners.notify();
  };

  const stopTicker = () => {
    if (ticker !== undefined) clearInterval(ticker);
    ticker = undefined;
  };

  const runTicker = () => {
    if (ticker !== undefined || !attached || cooldownSeconds({ cooldownUntil: state.cooldownUntil, now: now() }) === 0) {
      return;
    }
    ticker = setInterval(() => {
      const current = now();
      set({ now: current });
      if (cooldownSeconds(state) === 0) stopTicker();
    }, 1000);
  };

  const startCooldown = () => {
    const current = now();
    set({ ...NO_SECRETS, cooldownUntil: current + SEND_COOLDOWN_MS, now: current });
    runTicker();
  };

  const cooling = () => cooldownSeconds({ cooldownUntil: state.cooldownUntil, now: now() }) > 0;

  // Every step of the form runs through here: one at a time, and each starts from a clean slate
  // of messages so that what is shown always belongs to the last thing the user did.
  const step = async (run: () => Promise<void>): Promise<void> => {
    if (state.busy) return;
    set({ busy: true, error: null, info: null, offerResend: false });
    try {
      await attempt(run);
    } catch (failure) {
      set({ error: authErrorText(failure), offerResend: failure === 'auth_unconfirmed' });
    } finally {
      set({ busy: false });
    }
  };

  const passwordsDiffer = () => {
    if (state.password === state.confirm) return false;
    set({ error: PASSWORDS_DIFFER });
    return true;
  };

  const submitMode = async (): Promise<void> => {
    const mode = state.mode;
    switch (mode.kind) {
      case 'login': {
        const summary = await api.signIn(state.email.trim(), state.password);
        deps.onSignedIn(summary);
        return;
      }
      case 'signup': {
        if (passwordsDiffer()) return;
        const email = state.email.trim();
        await api.signUp(email, state.password);
        startCooldown();
        set({ mode: { kind: 'signup-code', email } });
        return;
      }
      case 'signup-code': {
        const summary = await api.verifySignup(mode.email, state.code);
        deps.onSignedIn(summary);
        return;
      }
      case 'recovery': {
        const email = state.email.trim();
        await api.sendRecovery(email);
        startCooldown();
        set({ mode: { kind: 'recovery-code', email } });
        return;
      }
      case 'recovery-code': {
        await api.verifyRecovery(mode.email, state.code);
        set({ ...NO_SECRETS, mode: { kind: 'reset', email: mode.email } });
        return;
      }
      case 'reset': {
        if (passwordsDiffer()) return;
        const answer = await api.resetPassword(state.password);
        set({
          ...NO_SECRETS,
          email: mode.email,
          mode: { kind: 'login' },
          info: answer?.sessionsCleared === true ? PASSWORD_UPDATED : PASSWORD_UPDATED_SESSIONS_KEPT,
        });
        return;
      }
    }
  };

  return {
    getState: () => state,
    subscribe: listeners.subscribe,
    setEmail: (value) => set({ email: value, offerResend: false }),
    setPassword: (value) => set({ password: value }),
    setConfirm: (value) => set({ confirm: value }),
    setCode: (value) => set({ code: codeDigits(value) }),

    submit() {
      // The view disables the button in these cases; Enter in a field must not get past it either.
      const kind = state.mode.kind;
      if ((kind === 'signup' || kind === 'recovery') && cooling()) return Promise.resolve();
      if (isCodeMode(state.mode) && state.code.length < CODE_MIN_DIGITS) return Promise.resolve();
      return step(submitMode);
    },

    goTo(target) {
      return step(async () => {
        await attempt(api.cancelFlow).catch(() => undefined);
        set({ ...NO_SECRETS, mode: { kind: target } });
      });
    },

    resend() {
      const mode = state.mode;
      if ((mode.kind !== 'signup-code' && mode.kind !== 'recovery-code') || cooling()) return Promise.resolve();
      return step(async () => {
        await (mode.kind === 'signup-code' ? api.resendSignup(mode.email) : api.sendRecovery(mode.email));
        startCooldown();
      });
    },

    // The sign-in refusal itself opened the pending sign-up at the service; cancelling first would
    // throw that away, so this goes straight to the resend.
    sendVerification() {
      if (state.mode.kind !== 'login' || !state.offerResend || cooling()) return Promise.resolve();
      return step(async () => {
        const email = state.email.trim();
        await api.resendSignup(email);
        startCooldown();
        set({ mode: { kind: 'signup-code', email } });
      });
    },

    attach() {
      attached = true;
      set({ now: now() });
      runTicker();
    },

    detach() {
      attached = false;
      stopTicker();
      void attempt(api.cancelFlow).catch(() => undefined);
    },
  };
}
