import type { Anotacion, ExportProgress, ExportRequest, ExportResult, Recorte } from '../../shared/types';
import type { Size } from './recorte';

export type ExportFormat = 'png' | 'jpg';
export type Background = 'blanco' | 'negro' | 'gris' | 'atardecer' | 'menta';

export const FORMATS: readonly { value: ExportFormat; label: string; hint: string }[] = [
  { value: 'png', label: 'PNG', hint: 'la captura, sin perder nada' },
  { value: 'jpg', label: 'JPG', hint: 'la captura, mucho más ligera' },
];

// The swatches show what the core fills the frame with.
export const BACKGROUNDS: readonly { value: Background; label: string; swatch: string }[] = [
  { value: 'blanco', label: 'Blanco', swatch: '#ffffff' },
  { value: 'negro', label: 'Negro', swatch: '#121214' },
  { value: 'gris', label: 'Gris', swatch: '#e8e8ea' },
  { value: 'atardecer', label: 'Atardecer', swatch: 'linear-gradient(135deg,#5874f5,#a855d9)' },
  { value: 'menta', label: 'Menta', swatch: 'linear-gradient(135deg,#22c598,#3884e8)' },
];

export const QUALITY_RANGE = { min: 10, max: 100 } as const;
export const MARGIN_RANGE = { min: 0, max: 160 } as const;
export const SIZE_RANGE = { min: 1, max: 99999 } as const;
export const PRESETS = [100, 75, 50] as const;

export interface PanelState {
  format: ExportFormat;
  quality: number;
  width: number;
  height: number;
  keepRatio: boolean;
  margin: number;
  background: Background;
  shadow: boolean;
  folder: string;
  /** the size that width and height were last reset to */
  reference: Size;
}

export function initialPanel(reference: Size, folder: string): PanelState {
  return {
    format: 'png',
    quality: 80,
    width: reference.width,
    height: reference.height,
    keepRatio: true,
    margin: 0,
    background: 'blanco',
    shadow: true,
    folder,
    reference,
  };
}

export type PanelAction =
  | { type: 'reference'; size: Size }
  | { type: 'format'; format: ExportFormat }
  | { type: 'quality'; value: number }
  | { type: 'width'; value: number }
  | { type: 'height'; value: number }
  | { type: 'keepRatio'; on: boolean }
  | { type: 'preset'; percent: number }
  | { type: 'margin'; value: number }
  | { type: 'background'; background: Background }
  | { type: 'shadow'; on: boolean }
  | { type: 'folder'; folder: string };

const within = (v: number, range: { min: number; max: number }) => Math.min(range.max, Math.max(range.min, v));

/** A typed size: clamped when it is a number at all, else null (the field keeps its old value). */
export function sizeField(value: number): number | null {
  return Number.isFinite(value) ? within(value, SIZE_RANGE) : null;
}

function ratioOf(reference: Size): number {
  return reference.height > 0 && reference.width > 0 ? reference.width / reference.height : 1;
}

export function panelReducer(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case 'reference': {
      const { size } = action;
      if (size.width === state.reference.width && size.height === state.reference.height) return state;
      return { ...state, reference: size, width: size.width, height: size.height };
    }
    case 'format':
      return { ...state, format: action.format };
    case 'quality':
      return Number.isFinite(action.value) ? { ...state, quality: within(Math.round(action.value), QUALITY_RANGE) } : state;
    case 'width': {
      const width = sizeField(action.value);
      if (width === null) return state;
      const height = state.keepRatio ? Math.max(2, Math.round(width / ratioOf(state.reference))) : state.height;
      return { ...state, width, height };
    }
    case 'height': {
      const height = sizeField(action.value);
      if (height === null) return state;
      const width = state.keepRatio ? Math.max(2, Math.round(height * ratioOf(state.reference))) : state.width;
      return { ...state, width, height };
    }
    case 'keepRatio':
      return { ...state, keepRatio: action.on };
    case 'preset':
      return {
        ...state,
        width: Math.round((state.reference.width * action.percent) / 100),
        height: Math.round((state.reference.height * action.percent) / 100),
      };
    case 'margin':
      return Number.isFinite(action.value) ? { ...state, margin: within(Math.round(action.value), MARGIN_RANGE) } : state;
    case 'background':
      return { ...state, background: action.background };
    case 'shadow':
      return { ...state, shadow: action.on };
    case 'folder':
      return { ...state, folder: action.folder };
  }
}

/** A rough size of the file, from what such captures usually compress to. */
export function estimateBytes(state: Pick<PanelState, 'format' | 'quality' | 'width' | 'height' | 'margin'>): number {
  const w = state.width + 2 * state.margin;
  const h = state.height + 2 * state.margin;
  const bytes = state.format === 'png' ? w * h * 3 * 0.35 : w * h * (state.quality / 100) * 0.15;
  return Math.round(bytes);
}

/** An empty folder leaves the choice to the core, which falls back to the save folder setting. */
export function folderOrNull(folder: string): string | null {
  return folder === '' ? null : folder;
}

export function exportRequest(
  state: PanelState,
  sessionId: string,
  annotations: Anotacion[],
  crop: Recorte | null,
  file: string | null,
  copyToClipboard: boolean,
): ExportRequest {
  return {
    sessionId,
    format: state.format,
    width: Math.round(state.width),
    height: Math.round(state.height),
    quality: state.quality,
    margin: state.margin,
    // Sent as chosen even without a frame: the core draws none at margin 0.
    background: state.background,
    shadow: state.shadow,
    annotations,
    crop,
    file,
    destination: folderOrNull(state.folder),
    copyToClipboard,
  };
}

export function progressPercent(progress: ExportProgress): number {
  return Math.round((progress.done / Math.max(1, progress.total)) * 100);
}

export interface Note {
  text: string;
  bad: boolean;
}

/** What the panel says about the clipboard after an export. */
export function clipboardNotes(result: ExportResult, format: ExportFormat, translate: (text: string) => string): Note[] {
  const notes: Note[] = [];
  if (result.copied) {
    notes.push({
      text: translate(format === 'png' ? 'Copiado: ya se puede pegar' : 'Copiado: el archivo y su ruta'),
      bad: false,
    });
  }
  if (result.copyError !== null && result.copyError !== undefined) {
    notes.push({ text: `${translate('No se ha podido copiar')}: ${translate(result.copyError)}`, bad: true });
  }
  return notes;
}
