import { Eye, EyeOff } from 'lucide-react';
import { type FormEvent, useEffect, useState, useSyncExternalStore } from 'react';
import {
  auth_cancel_flow,
  auth_reset_password,
  auth_resend_signup,
  auth_send_recovery,
  auth_sign_in,
  auth_sign_up,
  auth_verify_recovery,
  auth_verify_signup,
  useTranslate,
} from '../../../shared/ipc';
import type { AccountSummary } from '../../../shared/types';
import { Logo } from '../Logo';
import {
  cooldownSeconds,
  createSignInForm,
  type FormMode,
  isCodeMode,
  resendDisabled,
  submitDisabled,
} from './form';

const MODE_TEXTS: Record<FormMode['kind'], { title: string; subtitle: string; submit: string }> = {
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

const withCountdown = (text: string, seconds: number) => (seconds > 0 ? `${text} (${seconds}s)` : text);

const LINK = 'account-control rounded text-[12px] font-medium text-marca hover:underline disabled:opacity-50 disabled:no-underline';

export function SignInForm(props: { onSignedIn: (summary: AccountSummary) => void }) {
  const translate = useTranslate();
  const [form] = useState(() =>
    createSignInForm({
      api: {
        signIn: auth_sign_in,
        signUp: auth_sign_up,
        verifySignup: auth_verify_signup,
        resendSignup: auth_resend_signup,
        sendRecovery: auth_send_recovery,
        verifyRecovery: auth_verify_recovery,
        resetPassword: auth_reset_password,
        cancelFlow: auth_cancel_flow,
      },
      onSignedIn: (summary) => props.onSignedIn(summary),
    }),
  );
  const state = useSyncExternalStore(form.subscribe, form.getState);
  const [showPassword, setShowPassword] = useState(false);

  useEffect(() => {
    form.attach();
    return () => form.detach();
  }, [form]);

  const { mode } = state;
  const texts = MODE_TEXTS[mode.kind];
  const seconds = cooldownSeconds(state);
  const codeMode = isCodeMode(mode);
  const strict = mode.kind === 'signup' || mode.kind === 'reset';
  const showsEmail = mode.kind === 'login' || mode.kind === 'signup' || mode.kind === 'recovery';
  const showsPassword = mode.kind === 'login' || strict;
  const passwordLabel = translate(mode.kind === 'reset' ? 'Contraseña nueva' : 'Contraseña');
  const strictHint = translate('Al menos 8 caracteres');
  const submitText =
    mode.kind === 'signup' || mode.kind === 'recovery' ? withCountdown(translate(texts.submit), seconds) : translate(texts.submit);

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void form.submit();
  };

  const visibility = (
    <button
      type="button"
      aria-label={translate(showPassword ? 'Ocultar contraseña' : 'Mostrar contraseña')}
      title={translate(showPassword ? 'Ocultar contraseña' : 'Mostrar contraseña')}
      onClick={() => setShowPassword((shown) => !shown)}
      className="account-control absolute top-1/2 right-1.5 grid size-7 -translate-y-1/2 place-items-center rounded-md text-apagado hover:bg-realce hover:text-titulo"
    >
      {showPassword ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
    </button>
  );

  return (
    <div className="account-card mx-auto flex w-full max-w-[400px] flex-col items-stretch gap-4 px-7 py-7">
      <div className="flex flex-col items-center gap-2 text-center">
        <Logo size={44} />
        <h2 className="mt-1 text-[17px] leading-snug font-semibold text-titulo">{translate(texts.title)}</h2>
        <p className="text-[12.5px] text-apagado">{translate(texts.subtitle)}</p>
      </div>

      {mode.kind === 'login' ? (
        <>
          <button
            type="button"
            disabled
            title={translate('Google estará disponible próximamente')}
            className="account-google h-[38px] w-full text-[13px] font-medium opacity-60"
          >
            <span
              aria-hidden="true"
              className="grid size-5 place-items-center rounded-full bg-white text-[11px] font-bold text-[#4285f4]"
            >
              G
            </span>
            {translate('Continuar con Google')}
          </button>
          <div className="flex items-center gap-3 text-[11.5px] text-tenue">
            <span className="h-px flex-1 bg-linea" aria-hidden="true" />
            {translate('o con tu correo')}
            <span className="h-px flex-1 bg-linea" aria-hidden="true" />
          </div>
        </>
      ) : null}

      <form onSubmit={onSubmit} className="flex flex-col gap-2.5">
        {showsEmail ? (
          <input
            type="email"
            autoComplete="email"
            required
            maxLength={254}
            placeholder={translate('Correo electrónico')}
            aria-label={translate('Correo electrónico')}
            value={state.email}
            onChange={(e) => form.setEmail(e.target.value)}
            className="account-input w-full outline-none"
          />
        ) : null}

        {mode.kind === 'signup-code' || mode.kind === 'recovery-code' ? (
          <>
            <p className="text-center text-[12px] leading-relaxed text-apagado">
              {translate(mode.kind === 'recovery-code' ? 'Si el correo está registrado, recibirás un código en' : 'Código enviado a')}{' '}
              <span className="font-medium text-titulo select-text">{mode.email}</span>
            </p>
            <input
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              autoFocus
              required
              placeholder={translate('Código de verificación')}
              aria-label={translate('Código de verificación')}
              value={state.code}
              onChange={(e) => form.setCode(e.target.value)}
              className="account-input w-full text-center text-[15px] tracking-[0.3em] tabular-nums outline-none"
            />
          </>
        ) : null}

        {showsPassword ? (
          <div className="relative">
            <input
              type={showPassword ? 'text' : 'password'}
              autoComplete={mode.kind === 'login' ? 'current-password' : 'new-password'}
              required
              minLength={strict ? 8 : 1}
              maxLength={128}
              placeholder={strict ? `${passwordLabel} · ${strictHint}` : passwordLabel}
              aria-label={passwordLabel}
              value={state.password}
              onChange={(e) => form.setPassword(e.target.value)}
              className="account-input w-full pr-10 outline-none"
            />
            {visibility}
          </div>
        ) : null}

        {strict ? (
          <div className="relative">
            <input
              type={showPassword ? 'text' : 'password'}
              autoComplete="new-password"
              required
              minLength={8}
              maxLength={128}
              placeholder={`${translate('Confirmar contraseña')} · ${strictHint}`}
              aria-label={translate('Confirmar contraseña')}
              value={state.confirm}
              onChange={(e) => form.setConfirm(e.target.value)}
              className="account-input w-full outline-none"
            />
          </div>
        ) : null}

        <button
          type="submit"
          disabled={submitDisabled(state)}
          className="account-primary mt-1 h-[38px] w-full text-[13px] font-semibold disabled:cursor-default disabled:opacity-55"
        >
          {state.busy ? translate('Procesando…') : submitText}
        </button>
      </form>

      <div className="flex flex-wrap items-center justify-between gap-2">
        {mode.kind === 'login' ? (
          <>
            <button type="button" disabled={state.busy} onClick={() => void form.goTo('signup')} className={LINK}>
              {translate('Crear cuenta')}
            </button>
            <button type="button" disabled={state.busy} onClick={() => void form.goTo('recovery')} className={LINK}>
              {translate('¿Olvidaste tu contraseña?')}
            </button>
          </>
        ) : (
          <>
            <button type="button" disabled={state.busy} onClick={() => void form.goTo('login')} className={LINK}>
              {translate('Volver a iniciar sesión')}
            </button>
            {codeMode ? (
              <button type="button" disabled={resendDisabled(state)} onClick={() => void form.resend()} className={LINK}>
                {withCountdown(translate('Reenviar código'), seconds)}
              </button>
            ) : null}
          </>
        )}
      </div>

      {state.error !== null ? (
        <p role="alert" className="text-[12px] leading-[1.45] text-red-300 select-text">
          {translate(state.error)}
        </p>
      ) : null}

      {mode.kind === 'login' && state.offerResend ? (
        <button
          type="button"
          disabled={resendDisabled(state)}
          onClick={() => void form.sendVerification()}
          className={`${LINK} self-start`}
        >
          {translate('Enviar correo de verificación')}
        </button>
      ) : null}

      {state.info !== null ? (
        <p role="status" className="text-[12px] leading-[1.45] text-emerald-300/90">
          {translate(state.info)}
        </p>
      ) : null}

      <div className="mt-1 flex flex-col items-center gap-0.5 border-t border-linea pt-3.5 text-center text-[11.5px] text-tenue">
        <span>{translate('Inicia sesión para usar la organización con IA')}</span>
        <span>{translate('Las capturas normales siempre son locales')}</span>
      </div>
    </div>
  );
}
