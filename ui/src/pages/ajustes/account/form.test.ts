import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountSummary } from '../../../shared/types';
import {
  type AuthApi,
  codeDigits,
  cooldownSeconds,
  createSignInForm,
  PASSWORD_UPDATED,
  PASSWORD_UPDATED_SESSIONS_KEPT,
  PASSWORDS_DIFFER,
  resendDisabled,
  SEND_COOLDOWN_MS,
  submitDisabled,
} from './form';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const ANA: AccountSummary = { id: '6f1c3a52-0000-4000-8000-000000000001', address: 'ana@example.com', provider: 'email' };

type Method = keyof AuthApi;

// Every command the form sends lands in one ordered log, so a test can see what went out and in
// which order; `answers` overrides the success answer of a command.
function setUp(answers: Partial<Record<Method, (...args: string[]) => Promise<unknown>>> = {}) {
  const log: [Method, ...string[]][] = [];
  const defaults: Record<Method, unknown> = {
    signIn: ANA,
    signUp: null,
    verifySignup: ANA,
    resendSignup: null,
    sendRecovery: null,
    verifyRecovery: null,
    resetPassword: { sessionsCleared: true },
    cancelFlow: null,
  };
  const api = Object.fromEntries(
    (Object.keys(defaults) as Method[]).map((method) => [
      method,
      (...args: string[]) => {
        log.push([method, ...args]);
        return answers[method]?.(...args) ?? Promise.resolve(defaults[method]);
      },
    ]),
  ) as unknown as AuthApi;
  const signedIn: AccountSummary[] = [];
  const form = createSignInForm({ api, onSignedIn: (summary) => signedIn.push(summary) });
  form.attach();
  return { form, log, signedIn, sent: () => log.map(([method]) => method) };
}

describe('sign-in form', () => {
  it('signs in with the address trimmed and the password as typed', async () => {
    const { form, log, signedIn } = setUp();
    form.setEmail('  ana@example.com ');
    form.setPassword(' secreto ');
    await form.submit();
    expect(log).toEqual([['signIn', 'ana@example.com', ' secreto ']]);
    expect(signedIn).toEqual([ANA]);
  });

  it.each([
    { mode: 'signup', reach: async () => {} },
    {
      mode: 'reset',
      reach: async (form: ReturnType<typeof setUp>['form']) => {
        form.setEmail('ana@example.com');
        await form.submit();
        form.setCode('123456');
        await form.submit();
      },
    },
  ])('in $mode, different passwords show the mismatch and send nothing', async ({ mode, reach }) => {
    const { form, log } = setUp();
    await form.goTo(mode === 'signup' ? 'signup' : 'recovery');
    await reach(form);
    expect(form.getState().mode.kind).toBe(mode);
    const before = log.length;
    form.setEmail('ana@example.com');
    form.setPassword('contraseña1');
    form.setConfirm('contraseña2');
    await form.submit();
    expect(log.length).toBe(before);
    expect(form.getState().error).toBe(PASSWORDS_DIFFER);
    expect(form.getState().mode.kind).toBe(mode);
  });

  it('keeps the send cooldown across mode changes until 60 seconds have passed', async () => {
    const { form, log, sent } = setUp();
    await form.goTo('signup');
    form.setEmail('ana@example.com');
    form.setPassword('contraseña');
    form.setConfirm('contraseña');
    await form.submit();
    expect(form.getState().mode).toEqual({ kind: 'signup-code', email: 'ana@example.com' });
    expect(form.getState()).toMatchObject({ password: '', confirm: '', code: '' });

    await form.goTo('login');
    await form.goTo('signup');
    vi.advanceTimersByTime(SEND_COOLDOWN_MS - 1000);
    form.setPassword('contraseña');
    form.setConfirm('contraseña');
    expect(cooldownSeconds(form.getState())).toBe(1);
    expect(submitDisabled(form.getState())).toBe(true);
    await form.submit();
    expect(sent().filter((method) => method === 'signUp')).toHaveLength(1);

    vi.advanceTimersByTime(1000);
    expect(cooldownSeconds(form.getState())).toBe(0);
    expect(submitDisabled(form.getState())).toBe(false);
    await form.submit();
    expect(log.filter(([method]) => method === 'signUp')).toEqual([
      ['signUp', 'ana@example.com', 'contraseña'],
      ['signUp', 'ana@example.com', 'contraseña'],
    ]);
  });

  it('counts the cooldown down once a second', async () => {
    const { form } = setUp();
    await form.goTo('recovery');
    form.setEmail('ana@example.com');
    await form.submit();
    expect(cooldownSeconds(form.getState())).toBe(60);
    expect(resendDisabled(form.getState())).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(cooldownSeconds(form.getState())).toBe(59);
    vi.advanceTimersByTime(59_000);
    expect(resendDisabled(form.getState())).toBe(false);
  });

  it('offers the verification e-mail after "auth_unconfirmed" and resends it without cancelling the flow', async () => {
    const { form, log } = setUp({ signIn: () => Promise.reject('auth_unconfirmed') });
    form.setEmail(' ana@example.com ');
    form.setPassword('secreto');
    await form.submit();
    expect(form.getState()).toMatchObject({
      error: 'Confirma tu correo antes de iniciar sesión',
      offerResend: true,
      mode: { kind: 'login' },
      password: 'secreto',
    });

    await form.sendVerification();
    expect(log).toEqual([
      ['signIn', 'ana@example.com', 'secreto'],
      ['resendSignup', 'ana@example.com'],
    ]);
    expect(form.getState()).toMatchObject({
      mode: { kind: 'signup-code', email: 'ana@example.com' },
      offerResend: false,
      error: null,
    });
    expect(cooldownSeconds(form.getState())).toBe(60);
  });

  it('withdraws the offer when the address is edited', async () => {
    const { form, log } = setUp({ signIn: () => Promise.reject('auth_unconfirmed') });
    form.setEmail('ana@example.com');
    form.setPassword('secreto');
    await form.submit();
    form.setEmail('eva@example.com');
    await form.sendVerification();
    expect(form.getState().offerResend).toBe(false);
    expect(log).toHaveLength(1);
  });

  it('cancels the pending flow at the service when it goes away', () => {
    const { form, sent } = setUp();
    form.detach();
    expect(sent()).toEqual(['cancelFlow']);
  });

  it('cancels the flow before a link changes the mode, clearing the secrets but not the address', async () => {
    let release = () => {};
    const { form, sent } = setUp({ cancelFlow: () => new Promise((resolve) => (release = () => resolve(null))) });
    form.setEmail('ana@example.com');
    form.setPassword('secreto');
    const switching = form.goTo('recovery');
    expect(form.getState().mode.kind).toBe('login');
    expect(form.getState().busy).toBe(true);
    release();
    await switching;
    expect(sent()).toEqual(['cancelFlow']);
    expect(form.getState()).toMatchObject({ mode: { kind: 'recovery' }, email: 'ana@example.com', password: '', busy: false });
  });

  it.each([
    ['12ab34-5 6', '123456'],
    ['código: 0012', '0012'],
    ['١٢٣456', '456'],
    ['123456789012', '1234567890'],
  ])('keeps only the digits of %j in the code field', (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });

  it('keeps the code step closed below six digits', async () => {
    const { form, sent } = setUp();
    await form.goTo('recovery');
    form.setEmail('ana@example.com');
    await form.submit();
    form.setCode('12a345');
    expect(form.getState().code).toBe('12345');
    expect(submitDisabled(form.getState())).toBe(true);
    await form.submit();
    expect(sent()).not.toContain('verifyRecovery');
    form.setCode('123456');
    expect(submitDisabled(form.getState())).toBe(false);
  });

  it('verifies a sign-up code for the address the code was sent to and signs in', async () => {
    const { form, log, signedIn } = setUp();
    await form.goTo('signup');
    form.setEmail(' Ana@Example.com');
    form.setPassword('contraseña');
    form.setConfirm('contraseña');
    await form.submit();
    form.setEmail('otra@example.com');
    form.setCode('000123');
    await form.submit();
    expect(log.at(-1)).toEqual(['verifySignup', 'Ana@Example.com', '000123']);
    expect(signedIn).toEqual([ANA]);
  });

  it.each([
    { cleared: true, info: PASSWORD_UPDATED },
    { cleared: false, info: PASSWORD_UPDATED_SESSIONS_KEPT },
  ])('after a reset with sessionsCleared $cleared, goes back to sign-in with the address', async ({ cleared, info }) => {
    const { form, log } = setUp({ resetPassword: () => Promise.resolve({ sessionsCleared: cleared }) });
    await form.goTo('recovery');
    form.setEmail('ana@example.com ');
    await form.submit();
    form.setCode('654321');
    await form.submit();
    expect(form.getState().mode).toEqual({ kind: 'reset', email: 'ana@example.com' });
    form.setEmail('');
    form.setPassword('contraseña-nueva');
    form.setConfirm('contraseña-nueva');
    await form.submit();
    expect(log.slice(-2)).toEqual([
      ['verifyRecovery', 'ana@example.com', '654321'],
      ['resetPassword', 'contraseña-nueva'],
    ]);
    expect(form.getState()).toMatchObject({ mode: { kind: 'login' }, email: 'ana@example.com', password: '', info });
  });

  it('resends the code of the step it is in, then cools down again', async () => {
    const { form, log } = setUp();
    await form.goTo('recovery');
    form.setEmail('ana@example.com');
    await form.submit();
    await form.resend();
    expect(log.filter(([method]) => method === 'sendRecovery')).toHaveLength(1);
    vi.advanceTimersByTime(SEND_COOLDOWN_MS);
    await form.resend();
    expect(log.at(-1)).toEqual(['sendRecovery', 'ana@example.com']);
    expect(cooldownSeconds(form.getState())).toBe(60);
  });

  it.each([
    ['auth_credentials', 'El correo o la contraseña son incorrectos'],
    ['auth_unconfigured', 'Esta versión no tiene configurado el inicio de sesión'],
    ['auth_something_new', 'No se pudo iniciar sesión. Vuelve a intentarlo'],
    [new Error('window.__GLIMMORA__ is missing'), 'No se pudo iniciar sesión. Vuelve a intentarlo'],
  ])('shows failure %j as its text and keeps what was typed', async (failure, text) => {
    const { form } = setUp({ signIn: () => Promise.reject(failure) });
    form.setEmail('ana@example.com');
    form.setPassword('secreto');
    await form.submit();
    expect(form.getState()).toMatchObject({
      error: text,
      offerResend: false,
      busy: false,
      email: 'ana@example.com',
      password: 'secreto',
    });
  });

  it('ignores a second submit while the first is running', async () => {
    let release = () => {};
    const { form, sent, signedIn } = setUp({
      signIn: () => new Promise((resolve) => (release = () => resolve(ANA))),
    });
    form.setEmail('ana@example.com');
    form.setPassword('secreto');
    const first = form.submit();
    await form.submit();
    await form.goTo('signup');
    release();
    await first;
    expect(sent()).toEqual(['signIn']);
    expect(signedIn).toEqual([ANA]);
  });
});
