import { Camera, LogOut, Monitor, MousePointerClick, Settings, type LucideIcon } from 'lucide-react';
import { motion } from 'framer-motion';
import { useTranslate } from '../../shared/ipc';
import type { Point } from './geometria';

export interface ModeBarProps {
  fullScreen: boolean;
  toolbarFlow: boolean;
  dragging: boolean;
  onPress(point: Point): void;
  onFullScreen(): void;
  onFlow(): void;
  onSettings(): void;
  onLeave(): void;
}

function ModeButton({
  icon: Icon,
  label,
  tooltip,
  pressed,
  showLabel = true,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  tooltip: string;
  pressed?: boolean;
  showLabel?: boolean;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={pressed}
      title={tooltip}
      onClick={onClick}
      className={`flex h-8 items-center gap-1.5 rounded-lg text-xs font-medium transition-colors ${showLabel ? 'px-2.5' : 'w-8 justify-center'} ${
        pressed ? 'bg-white/15 text-white' : 'text-neutral-300 hover:bg-white/10 hover:text-white'
      }`}
    >
      <Icon className="size-4 shrink-0" aria-hidden="true" />
      {showLabel && <span className="whitespace-nowrap">{label}</span>}
    </button>
  );
}

export function ModeBar(props: ModeBarProps) {
  const translate = useTranslate();
  return (
    // The hover fade sits on a wrapper: the inner bar's opacity belongs to its animation.
    <div
      onPointerDown={(e) => {
        e.stopPropagation();
        if (e.button === 0) props.onPress({ x: e.clientX, y: e.clientY });
      }}
      className={`absolute left-1/2 top-6 z-40 -translate-x-1/2 transition-opacity duration-150 hover:opacity-40 ${
        props.dragging ? 'pointer-events-none' : ''
      }`}
    >
      <motion.div
        initial={{ opacity: 0, y: -6 }}
        animate={{ opacity: props.dragging ? 0 : 1, y: 0 }}
        transition={{ duration: 0.15 }}
        className="flex items-center gap-0.5 rounded-xl bg-neutral-900/90 p-1 shadow-float ring-1 ring-white/10 backdrop-blur"
      >
        <ModeButton icon={Camera} label={translate('Foto')} tooltip={translate('Foto del recorte')} pressed onClick={() => {}} />
        <ModeButton
          icon={Monitor}
          label={translate('Pantalla entera')}
          tooltip={translate('Pantalla entera, de un clic · P')}
          pressed={props.fullScreen}
          onClick={props.onFullScreen}
        />
        <ModeButton
          icon={MousePointerClick}
          label={translate('Elegir qué hacer')}
          tooltip={translate('Al soltar, elegir qué hacer con el recorte · B')}
          pressed={props.toolbarFlow}
          onClick={props.onFlow}
        />
        <span className="mx-0.5 h-5 w-px bg-white/15" aria-hidden="true" />
        <ModeButton icon={Settings} label={translate('Ajustes')} tooltip={translate('Ajustes de pavolkin')} showLabel={false} onClick={props.onSettings} />
        <ModeButton icon={LogOut} label={translate('Salir sin capturar')} tooltip={translate('Salir sin capturar · Esc')} showLabel={false} onClick={props.onLeave} />
      </motion.div>
    </div>
  );
}
