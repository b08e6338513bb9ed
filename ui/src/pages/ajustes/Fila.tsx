import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { HelpButton, RowIcon } from './Tooltip';

export type HintTone = 'normal' | 'warn' | 'ok' | 'error';

const TONE_CLASS: Record<HintTone, string> = {
  normal: 'text-apagado',
  warn: 'text-amber-300/90',
  ok: 'text-emerald-300/90',
  error: 'text-red-300',
};

export function Row(props: {
  icon?: LucideIcon;
  label: string;
  hint?: string;
  tone?: HintTone;
  /** already translated; an empty text leaves the plain icon */
  explanation?: string;
  stacked?: boolean;
  children?: ReactNode;
}) {
  const { icon, label, hint, tone = 'normal', explanation, stacked = false, children } = props;
  return (
    <div className="flex flex-col justify-center gap-2.5 px-4 py-2.5">
      <div className="flex items-center gap-3">
        {explanation ? <HelpButton icon={icon} explanation={explanation} /> : <RowIcon icon={icon} />}
        <div className="min-w-0 flex-1">
          <div className="text-[13px] leading-[1.35] font-medium text-titulo">{label}</div>
          {hint ? (
            // WebKit leaves a clamped box painted with its old text when only the text changes;
            // a new element per text is laid out and painted afresh.
            <div
              key={hint}
              className={`mt-0.5 line-clamp-2 text-[11.5px] leading-[1.4] [overflow-wrap:anywhere] ${TONE_CLASS[tone]}`}>
              {hint}
            </div>
          ) : null}
        </div>
        {!stacked && children ? <div className="flex shrink-0 items-center gap-2">{children}</div> : null}
      </div>
      {stacked && children ? <div className="flex flex-wrap items-center gap-2 pl-11">{children}</div> : null}
    </div>
  );
}

export function Section(props: { title: string; tour?: string; children: ReactNode }) {
  const { title, tour, children } = props;
  return (
    <section data-tour={tour} className="flex min-w-0 flex-col gap-2">
      <h2 className="px-1 text-[11.5px] font-semibold tracking-[0.02em] text-apagado">{title}</h2>
      <div className="settings-card divide-y divide-linea">{children}</div>
    </section>
  );
}
