import { Crown, Infinity as InfinityIcon, LogOut, Sparkles } from 'lucide-react';
import { useEffect, useState } from 'react';
import { account_credits, open_credit_checkout, useTranslate } from '../../../shared/ipc';
import type { AccountSummary } from '../../../shared/types';
import { type Balance, type Checkout, type CheckoutState, createCheckout, readBalance, startBalancePolling } from './balance';
import { CreditPurchase } from './CreditPurchase';

function emblemLetter(summary: AccountSummary): string {
  const first = Array.from(summary.address)[0];
  return first ? first.toUpperCase() : 'G';
}

export function AccountPanel(props: { summary: AccountSummary; onSignOut: () => void }) {
  const { summary } = props;
  const translate = useTranslate();
  const { checkout, checkoutState } = useCheckout();
  const { balance, syncFailed } = useBalance(summary.id);
  const images = translate('imágenes');

  return (
    <div className="flex flex-col gap-4">
      <AccountHeader
        summary={summary}
        onSignOut={() => {
          checkout.clearMessage();
          props.onSignOut();
        }}
      />

      <BalanceCards balance={balance} images={images} />

      {syncFailed ? (
        <div
          role="alert"
          className="rounded-lg border border-amber-500/40 bg-amber-500/10 px-3.5 py-2.5 text-[12px] text-amber-300/90"
        >
          {translate('No se pudo sincronizar la cuota. Inténtalo de nuevo.')}
        </div>
      ) : null}

      <CreditPurchase purchases={balance.purchases} images={images} checkout={checkout} checkoutState={checkoutState} />
    </div>
  );
}

// The balance of the account shown, polled while the panel stands; another account starts from
// nothing rather than showing the last one's figures.
function useBalance(accountId: string): { balance: Balance; syncFailed: boolean } {
  const [answer, setAnswer] = useState<unknown>(null);
  const [syncFailed, setSyncFailed] = useState(false);

  useEffect(() => {
    setAnswer(null);
    setSyncFailed(false);
    const poller = startBalancePolling({
      fetch: account_credits,
      onBalance: setAnswer,
      onSyncFailed: setSyncFailed,
      window,
      document,
    });
    return () => poller.stop();
  }, [accountId]);

  return { balance: readBalance(answer), syncFailed };
}

function useCheckout(): { checkout: Checkout; checkoutState: CheckoutState } {
  const [checkoutState, setCheckoutState] = useState<CheckoutState>({ busy: false, message: null });
  const [checkout] = useState(() => createCheckout({ open: open_credit_checkout, onState: setCheckoutState }));

  useEffect(() => () => checkout.dispose(), [checkout]);

  return { checkout, checkoutState };
}

function AccountHeader(props: { summary: AccountSummary; onSignOut: () => void }) {
  const { summary } = props;
  const translate = useTranslate();
  return (
    <div className="flex items-center gap-3">
      <div className="account-emblem shrink-0 rounded-full text-[17px] font-semibold" aria-hidden="true">
        {emblemLetter(summary)}
      </div>
      <div className="min-w-0 flex-1">
        <h2 className="text-[15px] font-semibold text-titulo">{translate('Mi cuenta')}</h2>
        <p className="truncate text-[12.5px] text-apagado select-text">
          {summary.address !== ''
            ? summary.address
            : translate(summary.provider === 'google' ? 'Cuenta de Google' : 'Cuenta de correo')}
        </p>
      </div>
      <button
        type="button"
        onClick={props.onSignOut}
        className="account-control inline-flex h-8 items-center gap-1.5 rounded-md border border-linea-fuerte px-3 text-[12px] font-medium text-suave hover:bg-realce hover:text-titulo"
      >
        <LogOut size={14} aria-hidden="true" />
        {translate('Cerrar sesión')}
      </button>
    </div>
  );
}

function BalanceCards(props: { balance: Balance; images: string }) {
  const { balance, images } = props;
  const translate = useTranslate();
  return (
    <div className="grid grid-cols-2 gap-4">
      <div data-testid="paid-credits" className="account-permanent flex flex-col gap-2 px-4 py-4">
        <div className="flex items-center justify-between gap-2">
          <span className="text-[12.5px] font-medium">{translate('Créditos permanentes')}</span>
          <span className="inline-flex items-center gap-1 rounded-full border border-[#c8ad7259] px-2 py-0.5 text-[11px] font-medium">
            <InfinityIcon size={12} aria-hidden="true" />
            {translate('Permanente')}
          </span>
        </div>
        <div className="flex items-baseline gap-1.5">
          <span className="account-permanent-count text-[28px] leading-none font-semibold tabular-nums">
            {balance.permanent}
          </span>
          <span className="text-[12px]">{images}</span>
        </div>
        <span className="text-[11.5px] opacity-80">{translate('Los créditos comprados no caducan')}</span>
        <Crown size={96} strokeWidth={1.25} aria-hidden="true" className="account-permanent-crown -right-4 -bottom-6" />
      </div>

      <div className="account-balance flex flex-col gap-2 px-4 py-4">
        <div className="flex items-center gap-1.5 text-[12.5px] font-medium text-suave">
          <Sparkles size={14} className="text-marca" aria-hidden="true" />
          {translate('Gratis hoy')}
        </div>
        <div className="flex items-baseline gap-1.5 text-titulo">
          <span className="text-[28px] leading-none font-semibold tabular-nums">{balance.freeRemaining}</span>
          <span className="text-[13px] text-apagado tabular-nums">/ {balance.freeLimit}</span>
          <span className="text-[12px] text-apagado">{images}</span>
        </div>
        <div className="h-1.5 overflow-hidden rounded-full bg-hueco" aria-hidden="true">
          <div className="h-full rounded-full bg-marca" style={{ width: `${balance.freePercent}%` }} />
        </div>
        <span className="text-[11.5px] text-apagado">{translate('La cuota gratuita se renueva cada día')}</span>
      </div>
    </div>
  );
}
