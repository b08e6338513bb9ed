import { Eye, EyeOff } from 'lucide-react';
import { type FormEvent, useState } from 'react';
import { useTranslate } from '../../../shared/ipc';
import { type FormState, MODE_TEXTS, type SignInForm, submitDisabled, withCountdown } from './form';

// The fields of the sign-in card and its submit button; which fields stand depends on the mode.
export function SignInFields(props: { form: SignInForm; state: FormState; seconds: number }) {
  const { form, state, seconds } = props;
  const translate = useTranslate();
  // One switch for both password fields, kept across modes as long as the card stands.
  const [showPassword, setShowPassword] = useState(false);

  const { mode } = state;
  const texts = MODE_TEXTS[mode.kind];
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

  return (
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
        <CodeField recovery={mode.kind === 'recovery-code'} email={mode.email} code={state.code} onChange={form.setCode} />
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
          <VisibilityToggle shown={showPassword} onToggle={() => setShowPassword((shown) => !shown)} />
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
  );
}

function CodeField(props: { recovery: boolean; email: string; code: string; onChange: (value: string) => void }) {
  const translate = useTranslate();
  return (
    <>
      <p className="text-center text-[12px] leading-relaxed text-apagado">
        {translate(props.recovery ? 'Si el correo está registrado, recibirás un código en' : 'Código enviado a')}{' '}
        <span className="font-medium text-titulo select-text">{props.email}</span>
      </p>
      <input
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        autoFocus
        required
        placeholder={translate('Código de verificación')}
        aria-label={translate('Código de verificación')}
        value={props.code}
        onChange={(e) => props.onChange(e.target.value)}
        className="account-input w-full text-center text-[15px] tracking-[0.3em] tabular-nums outline-none"
      />
    </>
  );
}

function VisibilityToggle(props: { shown: boolean; onToggle: () => void }) {
  const translate = useTranslate();
  const label = translate(props.shown ? 'Ocultar contraseña' : 'Mostrar contraseña');
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={props.onToggle}
      className="account-control absolute top-1/2 right-1.5 grid size-7 -translate-y-1/2 place-items-center rounded-md text-apagado hover:bg-realce hover:text-titulo"
    >
      {props.shown ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
    </button>
  );
}
