import { Brush, Copy, Download, Eraser, Grid2x2, Pin, Sparkles, Square, Type, X, type LucideIcon } from 'lucide-react';
import { motion } from 'framer-motion';
import type { Ref } from 'react';
import { type AnnotationTool, RedoIcon, UndoIcon } from '../../shared/anotaciones';
import { useTranslate } from '../../shared/ipc';
import { LayersIcon } from '../../shared/useCollection';
import { Divider, ToolbarButton } from './Botones';
import { RatioPicker, StylePicker, type ToolboxActions, ToolboxMenu } from './Selectores';

export const TOOLS: { tool: AnnotationTool; label: string; icon: LucideIcon }[] = [
  { tool: 'shape', label: 'Formas', icon: Square },
  { tool: 'brush', label: 'Pincel', icon: Brush },
  { tool: 'text', label: 'Texto', icon: Type },
  { tool: 'mosaic', label: 'Mosaico', icon: Grid2x2 },
  { tool: 'eraser', label: 'Borrador', icon: Eraser },
];

export interface ToolbarProps extends ToolboxActions {
  barRef: Ref<HTMLDivElement>;
  left: number;
  top: number;
  flipped: boolean;
  busy: boolean;
  activeTool: AnnotationTool | null;
  onTool(tool: AnnotationTool): void;
  canUndo: boolean;
  canRedo: boolean;
  onUndo(): void;
  onRedo(): void;
  onAi(): void;
  collectionActive: boolean;
  onCollection(): void;
  onCancel(): void;
  onSave(): void;
  onPin(): void;
  onCopy(): void;
}

export function Toolbar(props: ToolbarProps) {
  const translate = useTranslate();
  const { busy } = props;
  return (
    <motion.div
      ref={props.barRef}
      role="toolbar"
      initial={{ opacity: 0, y: props.flipped ? -6 : 6 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.14, ease: 'easeOut' }}
      onPointerDown={(e) => e.stopPropagation()}
      className="capture-toolbar absolute z-30 flex h-[52px] w-max items-center gap-0.5 rounded-xl px-2"
      style={{ left: props.left, top: props.top }}
    >
      {TOOLS.map(({ tool, label, icon }) => (
        <ToolbarButton
          key={tool}
          icon={icon}
          label={translate(label)}
          pressed={props.activeTool === tool}
          disabled={busy}
          onClick={() => props.onTool(tool)}
        />
      ))}
      <Divider />
      <ToolbarButton icon={UndoIcon} label={translate('Deshacer')} shortcut="Ctrl+Z" disabled={busy || !props.canUndo} onClick={props.onUndo} />
      <ToolbarButton icon={RedoIcon} label={translate('Rehacer')} shortcut="Ctrl+Y" disabled={busy || !props.canRedo} onClick={props.onRedo} />
      <Divider />
      <ToolbarButton icon={Sparkles} label={translate('AI 整理')} showLabel disabled={busy} onClick={props.onAi} />
      <ToolbarButton
        icon={LayersIcon}
        label={translate('Organizar varias imágenes')}
        showLabel
        pressed={props.collectionActive}
        disabled={busy}
        onClick={props.onCollection}
      />
      <RatioPicker busy={busy} upward={!props.flipped} />
      <StylePicker busy={busy} upward={!props.flipped} />
      <ToolboxMenu
        busy={busy}
        collectionActive={props.collectionActive}
        onText={props.onText}
        onScroll={props.onScroll}
        onRecord={props.onRecord}
      />
      <Divider />
      <ToolbarButton icon={X} label={translate('Cancelar')} shortcut="Esc" onClick={props.onCancel} />
      <ToolbarButton icon={Download} label={translate('Guardar')} shortcut="Ctrl+S" disabled={busy} onClick={props.onSave} />
      <ToolbarButton icon={Pin} label={translate('Fijar arriba')} disabled={busy} onClick={props.onPin} />
      <ToolbarButton icon={Copy} label={translate('Copiar')} shortcut="Enter" accent disabled={busy} onClick={props.onCopy} />
    </motion.div>
  );
}
