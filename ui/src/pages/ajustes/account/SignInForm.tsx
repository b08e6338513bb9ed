import { useEffect, useState, useSyncExternalStore } from 'react';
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
  type FormState,
  isCodeMode,
  MODE_TEXTS,
  resendDisabled,
  type SignInForm as Form,
  withCountdown,
} from './form';
import { SignInFields } from './SignInFields';

const LINK = 'account-control rounded text-[12px] font-medium text-marca hover:underline disabled:opacity-50 disabled:no-underline';

export function SignInForm(props: { onSignedIn: (summary: AccountSummary) => void }) {
  const translate = useTranslate();
  const { form, state } = useSignInForm(props.onSignedIn);
  const { mode } = state;
  const texts = MODE_TEXTS[mode.kind];
  const seconds = cooldownSeconds(state);

  return (
    <div className="account-card mx-auto flex w-full max-w-[400px] flex-col items-stretch gap-4 px-7 py-7">
      <div className="flex flex-col items-center gap-2 text-center">
        <Logo size={44} />
        <h2 className="mt-1 text-[17px] leading-snug font-semibold text-titulo">{translate(texts.title)}</h2>
        <p className="text-[12.5px] text-apagado">{translate(texts.subtitle)}</p>
      </div>

      {mode.kind === 'login' ? <GoogleSignIn /> : null}

      <SignInFields form={form} state={state} seconds={seconds} />

      <ModeLinks form={form} state={state} seconds={seconds} />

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

// One form per card: it starts its cooldown ticker while shown and abandons its flow at the
// service when the card goes. `onSignedIn` is the one the card was first shown with.
function useSignInForm(onSignedIn: (summary: AccountSummary) => void): { form: Form; state: FormState } {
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
      onSignedIn: (summary) => onSignedIn(summary),
    }),
  );
  const state = useSyncExternalStore(form.subscribe, form.getState);

  useEffect(() => {
    form.attach();
    return () => form.detach();
  }, [form]);

  return { form, state };
}

function GoogleSignIn() {
  const translate = useTranslate();
  return (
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
  );
}

function ModeLinks(props: { form: Form; state: FormState; seconds: number }) {
  const { form, state, seconds } = props;
  const translate = useTranslate();
  return (
    <div className="flex flex-wrap items-center justify-between gap-2">
      {state.mode.kind === 'login' ? (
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
          {isCodeMode(state.mode) ? (
            <button type="button" disabled={resendDisabled(state)} onClick={() => void form.resend()} className={LINK}>
              {withCountdown(translate('Reenviar código'), seconds)}
            </button>
          ) : null}
        </>
      )}
    </div>
  );
}
