import { ArrowRight, Crown, Infinity as InfinityIcon, LogOut, Receipt, Sparkles } from 'lucide-react';
import { useEffect, useState } from 'react';
import { account_credits, currentLanguage, open_credit_checkout, useTranslate } from '../../../shared/ipc';
import type { AccountSummary } from '../../../shared/types';
import {
  CREDIT_PACKS,
  createCheckout,
  FIRST_PACK,
  formatCents,
  formatPurchaseDate,
  readBalance,
  startBalancePolling,
  type CheckoutState,
} from './balance';

type SubTab = 'recharge' | 'history';

function emblemLetter(summary: AccountSummary): string {
  const first = Array.from(summary.address)[0];
  return first ? first.toUpperCase() : 'G';
}

export function AccountPanel(props: { summary: AccountSummary; onSignOut: () => void }) {
  const { summary } = props;
  const translate = useTranslate();
  const [subTab, setSubTab] = useState<SubTab>('recharge');
  const [pack, setPack] = useState(FIRST_PACK);
  const [answer, setAnswer] = useState<unknown>(null);
  const [syncFailed, setSyncFailed] = useState(false);
  const [checkoutState, setCheckoutState] = useState<CheckoutState>({ busy: false, message: null });
  const [checkout] = useState(() => createCheckout({ open: open_credit_checkout, onState: setCheckoutState }));

  useEffect(() => () => checkout.dispose(), [checkout]);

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
  }, [summary.id]);

  const balance = readBalance(answer);
  const images = translate('imágenes');

  const switchTab = (next: SubTab) => {
    setSubTab(next);
    checkout.clearMessage();
  };

  return (
    <div className="flex flex-col gap-4">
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
          onClick={() => {
            checkout.clearMessage();
            props.onSignOut();
          }}
          className="account-control inline-flex h-8 items-center gap-1.5 rounded-md border border-linea-fuerte px-3 text-[12px] font-medium text-suave hover:bg-realce hover:text-titulo"
        >
          <LogOut size={14} aria-hidden="true" />
          {translate('Cerrar sesión')}
        </button>
      </div>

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

      {syncFailed ? (
        <div
          role="alert"
          className="rounded-lg border border-amber-500/40 bg-amber-500/10 px-3.5 py-2.5 text-[12px] text-amber-300/90"
        >
          {translate('No se pudo sincronizar la cuota. Inténtalo de nuevo.')}
        </div>
      ) : null}

      <div className="account-card flex flex-col gap-4 px-4 py-4">
        <div className="inline-flex gap-0.5 self-start rounded-[7px] bg-hueco p-[3px]">
          {(['recharge', 'history'] as const).map((value) => (
            <button
              key={value}
              type="button"
              aria-pressed={subTab === value}
              onClick={() => switchTab(value)}
              className={`account-control h-7 rounded-[5px] px-3 text-[12px] font-medium whitespace-nowrap ${
                subTab === value
                  ? 'bg-pastilla text-titulo shadow-[0_1px_2px_#0000002e]'
                  : 'text-apagado hover:bg-realce hover:text-texto'
              }`}
            >
              {translate(value === 'recharge' ? 'Comprar créditos' : 'Historial de compras')}
            </button>
          ))}
        </div>

        {subTab === 'history' ? (
          balance.purchases.length === 0 ? (
            <div className="flex flex-col items-center gap-1.5 py-6 text-center">
              <Receipt size={26} className="mb-1 text-tenue" aria-hidden="true" />
              <span className="text-[13px] font-medium text-suave">{translate('Todavía no hay compras')}</span>
              <span className="text-[12px] text-tenue">{translate('Tus compras aparecerán aquí')}</span>
            </div>
          ) : (
            <ul className="flex flex-col divide-y divide-linea">
              {balance.purchases.map((purchase, index) => (
                <li key={index} className="flex items-center gap-3 py-2.5 text-[12.5px]">
                  <span className="flex-1 font-medium text-titulo tabular-nums">
                    {purchase.quantity} {images}
                  </span>
                  <span className="text-apagado tabular-nums">
                    {formatPurchaseDate(purchase.createdAt, currentLanguage())}
                  </span>
                  <span className="w-20 text-right font-medium text-titulo tabular-nums">{formatCents(purchase.amount)}</span>
                </li>
              ))}
            </ul>
          )
        ) : (
          <>
            <div className="flex items-center justify-between text-[12.5px]">
              <span className="font-medium text-suave">{translate('Elige un paquete')}</span>
              <span className="text-[11px] font-medium text-tenue">USD</span>
            </div>
            <div className="grid grid-cols-5 gap-2">
              {CREDIT_PACKS.map((entry) => {
                const chosen = entry.quantity === pack;
                return (
                  <button
                    key={entry.quantity}
                    type="button"
                    aria-pressed={chosen}
                    aria-label={`${entry.quantity} ${images} $${entry.price}`}
                    disabled={checkoutState.busy}
                    onClick={() => {
                      setPack(entry.quantity);
                      checkout.clearMessage();
                    }}
                    className={`account-control relative flex flex-col items-center gap-1 rounded-lg border px-1 pt-4 pb-2.5 disabled:opacity-60 ${
                      chosen ? 'border-marca bg-marca/10' : 'border-linea-fuerte hover:border-linea-viva'
                    }`}
                  >
                    {entry.discounted ? (
                      <span className="absolute -top-2 rounded-full bg-marca px-1.5 py-px text-[9.5px] font-semibold whitespace-nowrap text-white">
                        {translate('10 % de descuento')}
                      </span>
                    ) : null}
                    <span className="text-[15px] font-semibold text-titulo tabular-nums">{entry.quantity}</span>
                    <span className="text-[11px] text-apagado">{images}</span>
                    <span className="text-[12.5px] font-medium text-suave tabular-nums">${entry.price}</span>
                  </button>
                );
              })}
            </div>
            <button
              type="button"
              disabled={checkoutState.busy}
              onClick={() => checkout.pay(pack)}
              className="account-primary inline-flex h-[38px] items-center justify-center gap-2 text-[13px] font-semibold disabled:opacity-60"
            >
              {translate(checkoutState.busy ? 'Abriendo pago…' : 'Pagar ahora')}
              <ArrowRight size={15} aria-hidden="true" />
            </button>
            {checkoutState.message ? (
              <p role="alert" className="text-[12px] text-red-300 select-text">
                {checkoutState.message.translated ? translate(checkoutState.message.text) : checkoutState.message.text}
              </p>
            ) : null}
          </>
        )}
      </div>
    </div>
  );
}
