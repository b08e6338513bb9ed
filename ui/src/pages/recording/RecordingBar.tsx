import {
  Circle,
  FolderOpen,
  GripVertical,
  LoaderCircle,
  Mic,
  MicOff,
  Pause,
  Play,
  Save,
  Square,
  Volume2,
  VolumeX,
  X,
  type LucideIcon,
} from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import {
  currentWindow,
  get_settings,
  recording_control,
  recording_save_as,
  recording_start,
  recording_status,
  reveal_in_explorer,
  setLanguage,
  useTranslate,
} from '../../shared/ipc';
import {
  INITIAL_BAR,
  closeButton,
  controlRow,
  createRecordingBar,
  headerSize,
  shownError,
  type BarAction,
  type BarState,
  type RecordingBar as Bar,
} from './bar';

const BUTTON =
  'inline-flex h-9 shrink-0 items-center justify-center gap-1.5 rounded-lg px-3.5 text-[13px] font-medium transition-colors disabled:cursor-default disabled:opacity-40 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-500';
const SECONDARY = `${BUTTON} border border-slate-200 bg-white text-slate-600 enabled:hover:bg-slate-50`;
const PRIMARY = `${BUTTON} bg-blue-600 text-white enabled:hover:bg-blue-700`;
const TOGGLE_ON = `${BUTTON} border border-blue-200 bg-blue-50 text-blue-600`;

function ActionButton(props: {
  primary?: boolean;
  icon: LucideIcon;
  filled?: boolean;
  disabled: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      className={props.primary ? PRIMARY : SECONDARY}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <Icon size={16} strokeWidth={1.8} fill={props.filled ? 'currentColor' : 'none'} aria-hidden />
      {props.children}
    </button>
  );
}

function Toggle(props: { on: boolean; iconOn: LucideIcon; iconOff: LucideIcon; disabled: boolean; onClick(): void; label: string }) {
  const Icon = props.on ? props.iconOn : props.iconOff;
  return (
    <button
      type="button"
      aria-pressed={props.on}
      className={props.on ? TOGGLE_ON : SECONDARY}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <Icon size={16} strokeWidth={1.8} aria-hidden />
      {props.label}
    </button>
  );
}

function Controls({ state, bar }: { state: BarState; bar: Bar }) {
  const translate = useTranslate();
  const row = controlRow(state.status);
  const act = (action: BarAction) => () => void bar.run(action);
  switch (row.kind) {
    case 'sources':
      return (
        <>
          <Toggle
            on={state.systemAudio}
            iconOn={Volume2}
            iconOff={VolumeX}
            disabled={state.busy}
            onClick={() => bar.toggleSystemAudio()}
            label={translate('Audio del sistema')}
          />
          <Toggle
            on={state.microphone}
            iconOn={Mic}
            iconOff={MicOff}
            disabled={state.busy}
            onClick={() => bar.toggleMicrophone()}
            label={translate('Micrófono')}
          />
          <div className="flex-1" />
          <ActionButton primary icon={Circle} filled disabled={state.busy || !row.canStart} onClick={act('start')}>
            {translate('Iniciar grabación')}
          </ActionButton>
        </>
      );
    case 'countdown':
      return (
        <>
          <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-blue-50 text-[20px] font-semibold text-blue-600 tabular-nums">
            {row.countdown}
          </span>
          <span className="min-w-0 flex-1 truncate text-[13px]">{translate('La grabación comenzará pronto')}</span>
          <ActionButton icon={X} disabled={state.busy} onClick={act('cancel')}>
            {translate('Cancelar')}
          </ActionButton>
        </>
      );
    case 'running':
      return (
        <>
          <span className={`size-2 shrink-0 rounded-full ${row.paused ? 'bg-amber-400' : 'bg-red-500'}`} aria-hidden />
          <span className="text-[13px] font-medium tabular-nums">{row.elapsed}</span>
          {row.paused && <span className="text-[12px] text-slate-400">{translate('En pausa')}</span>}
          <div className="flex-1" />
          {row.paused ? (
            <ActionButton icon={Play} disabled={state.busy} onClick={act('resume')}>
              {translate('Continuar grabación')}
            </ActionButton>
          ) : (
            <ActionButton icon={Pause} disabled={state.busy} onClick={act('pause')}>
              {translate('Pausar grabación')}
            </ActionButton>
          )}
          <ActionButton primary icon={Square} filled disabled={state.busy} onClick={act('stop')}>
            {translate('Detener grabación')}
          </ActionButton>
        </>
      );
    case 'waiting':
      return (
        <span className="flex min-w-0 items-center gap-2 text-[13px] text-slate-500">
          <LoaderCircle size={16} strokeWidth={1.8} className="shrink-0 animate-spin" aria-hidden />
          <span className="truncate">{translate(row.text)}</span>
        </span>
      );
    case 'result':
      return (
        <>
          <span className="min-w-0 flex-1 truncate text-[13px]" title={row.path ?? undefined}>
            {translate(row.text)}
          </span>
          {row.saveAs && (
            <ActionButton icon={Save} disabled={state.busy} onClick={act('saveAs')}>
              {translate('Guardar como…')}
            </ActionButton>
          )}
          {row.openFolder && (
            <ActionButton icon={FolderOpen} disabled={state.busy} onClick={act('openFolder')}>
              {translate('Abrir carpeta')}
            </ActionButton>
          )}
        </>
      );
    case 'empty':
      return null;
  }
}

export function RecordingBar() {
  const translate = useTranslate();
  const [state, setState] = useState<BarState>(INITIAL_BAR);
  const [bar] = useState(() =>
    createRecordingBar({
      status: recording_status,
      start: recording_start,
      control: recording_control,
      saveAs: recording_save_as,
      reveal: reveal_in_explorer,
      settingsLanguage: () => get_settings().then((settings) => settings.language),
      setLanguage,
      setSize: (width, height) => currentWindow().setSize(width, height),
      closeWindow: () => currentWindow().close(),
      show: setState,
    }),
  );

  useEffect(() => {
    bar.start();
    return () => bar.stop();
  }, [bar]);

  const size = headerSize(state.status);
  const close = closeButton(state);
  const error = shownError(state);

  return (
    <main className="flex h-full flex-col bg-white px-3 py-2.5 text-slate-800">
      <header data-drag-region className="mb-2 flex h-6 shrink-0 items-center gap-1 text-[12px] text-slate-500">
        <GripVertical size={15} className="pointer-events-none shrink-0 text-slate-300" aria-hidden />
        <span className="min-w-0 flex-1 truncate">
          {translate('Grabar pantalla')}
          {size !== null && <span className="ml-2 text-slate-400">{size}</span>}
        </span>
        <button
          type="button"
          aria-label={translate(close.label)}
          title={translate(close.label)}
          disabled={close.disabled}
          onClick={() => void bar.close()}
          className="flex size-6 shrink-0 items-center justify-center rounded-md text-slate-400 transition-colors enabled:hover:bg-slate-100 disabled:cursor-default disabled:opacity-30 focus-visible:outline-2 focus-visible:outline-blue-500"
        >
          <X size={16} strokeWidth={1.8} />
        </button>
      </header>
      <section className="flex h-9 shrink-0 items-center gap-2"><Controls state={state} bar={bar} /></section>
      {error !== null && (
        <div
          role="alert"
          className="mt-2 min-h-0 flex-1 overflow-y-auto rounded-lg bg-red-50 px-2.5 py-1 text-[12px] leading-4 text-red-600 select-text"
        >
          {translate(error)}
        </div>
      )}
    </main>
  );
}
