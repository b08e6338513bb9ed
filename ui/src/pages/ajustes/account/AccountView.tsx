import { motion, useReducedMotion } from 'framer-motion';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { AUTH_CHANGED_EVENT, auth_session, auth_sign_out, listen, useTranslate } from '../../../shared/ipc';
import { AccountPanel } from './AccountPanel';
import { authErrorText } from './errors';
import { createSessionStore } from './session';
import { SignInForm } from './SignInForm';

// The "Mi cuenta" tab: the sign-in form while signed out, the account and its credits once signed in.
export function AccountView() {
  const translate = useTranslate();
  const reduceMotion = useReducedMotion();
  const [store] = useState(() =>
    createSessionStore({
      session: auth_session,
      signOut: auth_sign_out,
      listen: (handler) => listen(AUTH_CHANGED_EVENT, handler),
    }),
  );
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);

  if (state.loading) {
    return (
      <div className="flex min-h-[240px] items-center justify-center text-[13px] text-apagado">
        {translate('Restaurando sesión…')}
      </div>
    );
  }

  const summary = state.summary;
  return (
    <div className="flex flex-col gap-4">
      <motion.div
        key={summary ? `in:${summary.id}` : 'out'}
        initial={reduceMotion ? false : { opacity: 0, y: 6 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: reduceMotion ? 0 : 0.18 }}
      >
        {summary ? (
          <AccountPanel summary={summary} onSignOut={() => void store.signOut()} />
        ) : (
          <SignInForm onSignedIn={store.signedIn} />
        )}
      </motion.div>
      {state.error !== null ? (
        <div
          role="alert"
          className="flex items-center justify-between gap-3 rounded-lg border border-red-500/40 bg-red-500/10 px-3.5 py-2.5 text-[12px] leading-[1.45] text-red-300"
        >
          <span className="select-text">{translate(authErrorText(state.error))}</span>
          <button
            type="button"
            onClick={() => void store.load()}
            className="account-control h-7 shrink-0 rounded-md border border-linea-fuerte px-2.5 text-[12px] font-medium text-titulo hover:bg-realce"
          >
            {translate('Reintentar')}
          </button>
        </div>
      ) : null}
    </div>
  );
}
