import { Brush, Circle, Grid2x2, Minus, MoveUpRight, Square, SquareDashed, SquareRoundCorner, type LucideIcon } from 'lucide-react';
import { motion } from 'framer-motion';
import { annotationColors, type AnnotationTool, toolSizeRanges } from '../../shared/anotaciones';
import { useTranslate } from '../../shared/ipc';
import { Divider } from './Botones';

export type ShapeKind = 'box' | 'rounded_box' | 'ellipse' | 'line' | 'arrow';
export type MosaicMode = 'box' | 'brush';

const SHAPES: { kind: ShapeKind; label: string; icon: LucideIcon }[] = [
  { kind: 'box', label: 'Rectángulo', icon: Square },
  { kind: 'rounded_box', label: 'Rectángulo redondeado', icon: SquareRoundCorner },
  { kind: 'ellipse', label: 'Elipse', icon: Circle },
  { kind: 'line', label: 'Línea', icon: Minus },
  { kind: 'arrow', label: 'Flecha', icon: MoveUpRight },
];

const MOSAIC_MODES: { mode: MosaicMode; label: string; icon: LucideIcon }[] = [
  { mode: 'box', label: 'Mosaico rectangular', icon: SquareDashed },
  { mode: 'brush', label: 'Mosaico de pincel', icon: Grid2x2 },
];

export interface OptionsBarProps {
  centreX: number;
  top: number;
  tool: AnnotationTool;
  shapeKind: ShapeKind;
  onShapeKind(kind: ShapeKind): void;
  mosaicMode: MosaicMode;
  onMosaicMode(mode: MosaicMode): void;
  color: string;
  onColor(color: string): void;
  size: number;
  onSize(size: number): void;
}

function Choice({ label, icon: Icon, pressed, onClick }: { label: string; icon: LucideIcon; pressed: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={pressed}
      title={label}
      onClick={onClick}
      className={`flex size-8 items-center justify-center rounded-md transition-colors ${pressed ? 'bg-realce text-marca' : 'text-suave hover:bg-realce'}`}
    >
      <Icon className="size-4" aria-hidden="true" />
    </button>
  );
}

export function OptionsBar(props: OptionsBarProps) {
  const translate = useTranslate();
  const { tool } = props;
  const range = toolSizeRanges[tool];
  const showColours = tool !== 'mosaic' && tool !== 'eraser';
  return (
    <motion.div
      initial={{ opacity: 0, y: 4 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.12 }}
      onPointerDown={(e) => e.stopPropagation()}
      className="capture-toolbar absolute z-30 flex h-10 w-max -translate-x-1/2 items-center gap-1 rounded-xl px-1.5"
      style={{ left: props.centreX, top: props.top }}
    >
      {tool === 'shape' &&
        SHAPES.map((s) => (
          <Choice key={s.kind} label={translate(s.label)} icon={s.icon} pressed={props.shapeKind === s.kind} onClick={() => props.onShapeKind(s.kind)} />
        ))}
      {tool === 'mosaic' &&
        MOSAIC_MODES.map((m) => (
          <Choice key={m.mode} label={translate(m.label)} icon={m.icon} pressed={props.mosaicMode === m.mode} onClick={() => props.onMosaicMode(m.mode)} />
        ))}
      {showColours && (
        <>
          {tool === 'shape' && <Divider />}
          {annotationColors.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={translate('Color {color}', { color: c })}
              aria-pressed={props.color === c}
              onClick={() => props.onColor(c)}
              className={`mx-0.5 size-5 rounded-full border border-white/30 transition-transform hover:scale-110 ${
                props.color === c ? 'ring-2 ring-marca ring-offset-1 ring-offset-transparent' : ''
              }`}
              style={{ backgroundColor: c }}
            />
          ))}
        </>
      )}
      {tool !== 'eraser' && <Divider />}
      <input
        type="range"
        aria-label={translate('Tamaño')}
        title={`${translate('Tamaño')} · ${props.size}`}
        min={range.min}
        max={range.max}
        step={1}
        value={props.size}
        onChange={(e) => props.onSize(Number(e.target.value))}
        className="mx-1 w-24 accent-blue-500"
      />
      <Brush className="size-4 text-suave" aria-hidden="true" />
    </motion.div>
  );
}
