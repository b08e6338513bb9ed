import { ChevronDown } from 'lucide-react';
import type { ReactNode } from 'react';

export function Switch(props: { checked: boolean; label: string; disabled?: boolean; onChange: (checked: boolean) => void }) {
  const { checked, label, disabled = false, onChange } = props;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative inline-flex h-[22px] w-10 shrink-0 items-center rounded-full transition-colors duration-150 disabled:opacity-50 ${
        checked ? 'bg-marca' : 'bg-apagador hover:brightness-125'
      }`}
    >
      <span
        aria-hidden="true"
        className={`absolute top-[2px] left-[2px] size-[18px] rounded-full bg-white shadow-[0_1px_3px_#00000059] transition-transform duration-150 ${
          checked ? 'translate-x-[18px]' : ''
        }`}
      />
    </button>
  );
}

export interface Choice<T> {
  value: T;
  label: string;
}

export function Segmented<T extends string | number>(props: {
  value: T;
  options: readonly Choice<T>[];
  label: string;
  onChange: (value: T) => void;
}) {
  const { value, options, label, onChange } = props;
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex gap-0.5 rounded-[7px] bg-hueco p-[3px]">
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={String(option.value)}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => {
              if (!selected) onChange(option.value);
            }}
            className={`h-7 rounded-[5px] px-3 text-[12px] font-medium whitespace-nowrap transition-colors duration-120 ${
              selected
                ? 'bg-pastilla text-titulo shadow-[0_1px_2px_#0000002e]'
                : 'text-apagado hover:bg-realce hover:text-texto'
            }`}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export function SmallButton(props: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  danger?: boolean;
  title?: string;
}) {
  const { children, onClick, disabled = false, danger = false, title } = props;
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      title={title}
      className={`inline-flex h-[30px] shrink-0 items-center justify-center rounded-md border px-3 text-[12px] font-medium whitespace-nowrap transition-colors duration-120 disabled:opacity-50 ${
        danger
          ? 'border-red-500/45 bg-red-500/15 text-red-300 enabled:hover:bg-red-500/25'
          : 'border-linea-fuerte bg-(--settings-control) text-texto enabled:hover:border-linea-viva enabled:hover:text-titulo'
      }`}
    >
      {children}
    </button>
  );
}

export function Select<T extends string>(props: {
  value: T;
  options: readonly Choice<T>[];
  label: string;
  onChange: (value: T) => void;
}) {
  const { value, options, label, onChange } = props;
  return (
    <span className="relative inline-flex shrink-0">
      <select
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value as T)}
        className="settings-select appearance-none pr-8"
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronDown
        size={14}
        aria-hidden="true"
        className="pointer-events-none absolute top-1/2 right-2.5 -translate-y-1/2 text-apagado"
      />
    </span>
  );
}
