import { ArrowRight, Receipt } from 'lucide-react';
import { useState } from 'react';
import { currentLanguage, useTranslate } from '../../../shared/ipc';
import {
  type Checkout,
  type CheckoutState,
  CREDIT_PACKS,
  FIRST_PACK,
  formatCents,
  formatPurchaseDate,
  type Purchase,
} from './balance';

type SubTab = 'recharge' | 'history';

// The account's purchase card: buying a credit pack, or the purchases made so far. A checkout
// message belongs to the choice it answered, so every other choice clears it; the chosen pack
// stays chosen while the history is looked at.
export function CreditPurchase(props: {
  purchases: readonly Purchase[];
  images: string;
  checkout: Checkout;
  checkoutState: CheckoutState;
}) {
  const { checkout } = props;
  const translate = useTranslate();
  const [subTab, setSubTab] = useState<SubTab>('recharge');
  const [pack, setPack] = useState(FIRST_PACK);

  const switchTab = (next: SubTab) => {
    setSubTab(next);
    checkout.clearMessage();
  };

  return (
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
        <PurchaseHistory purchases={props.purchases} images={props.images} />
      ) : (
        <PackPicker
          images={props.images}
          pack={pack}
          onPack={setPack}
          checkout={checkout}
          checkoutState={props.checkoutState}
        />
      )}
    </div>
  );
}

function PurchaseHistory(props: { purchases: readonly Purchase[]; images: string }) {
  const translate = useTranslate();
  if (props.purchases.length === 0) {
    return (
      <div className="flex flex-col items-center gap-1.5 py-6 text-center">
        <Receipt size={26} className="mb-1 text-tenue" aria-hidden="true" />
        <span className="text-[13px] font-medium text-suave">{translate('Todavía no hay compras')}</span>
        <span className="text-[12px] text-tenue">{translate('Tus compras aparecerán aquí')}</span>
      </div>
    );
  }
  return (
    <ul className="flex flex-col divide-y divide-linea">
      {props.purchases.map((purchase, index) => (
        <li key={index} className="flex items-center gap-3 py-2.5 text-[12.5px]">
          <span className="flex-1 font-medium text-titulo tabular-nums">
            {purchase.quantity} {props.images}
          </span>
          <span className="text-apagado tabular-nums">{formatPurchaseDate(purchase.createdAt, currentLanguage())}</span>
          <span className="w-20 text-right font-medium text-titulo tabular-nums">{formatCents(purchase.amount)}</span>
        </li>
      ))}
    </ul>
  );
}

function PackPicker(props: {
  images: string;
  pack: number;
  onPack: (quantity: number) => void;
  checkout: Checkout;
  checkoutState: CheckoutState;
}) {
  const { images, pack, checkout, checkoutState } = props;
  const translate = useTranslate();

  return (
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
                props.onPack(entry.quantity);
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
  );
}
