import type { LucideIcon } from 'lucide-react';
import type { ButtonHTMLAttributes, Ref } from 'react';

interface ToolbarButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon: LucideIcon;
  label: string;
  /** the tooltip's shortcut, after the label */
  shortcut?: string;
  showLabel?: boolean;
  pressed?: boolean;
  accent?: boolean;
  buttonRef?: Ref<HTMLButtonElement>;
}

export function ToolbarButton({
  icon: Icon,
  label,
  shortcut,
  showLabel = false,
  pressed,
  accent = false,
  buttonRef,
  className = '',
  ...rest
}: ToolbarButtonProps) {
  const base =
    'flex h-9 shrink-0 items-center justify-center gap-1.5 rounded-lg transition-colors disabled:cursor-default disabled:opacity-40 focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-marca';
  const look = accent ? 'bg-blue-500 text-white hover:brightness-110' : pressed ? 'bg-realce text-marca' : 'text-suave hover:bg-realce';
  const labelled = showLabel || accent;
  const width = accent ? 'px-3' : labelled ? 'px-2' : 'w-9';
  return (
    <button
      ref={buttonRef}
      type="button"
      aria-label={label}
      aria-pressed={pressed}
      title={shortcut ? `${label} · ${shortcut}` : label}
      className={`${base} ${look} ${width} ${className}`}
      {...rest}
    >
      <Icon className="size-[18px] shrink-0" aria-hidden="true" />
      {labelled && <span className="whitespace-nowrap">{label}</span>}
    </button>
  );
}

export function Divider() {
  return <span className="mx-0.5 h-6 w-px shrink-0 bg-linea" aria-hidden="true" />;
}
