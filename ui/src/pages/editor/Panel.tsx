import { Copy, Folder, FolderOutput, Link2, Link2Off } from 'lucide-react';
import { type Dispatch, type ReactNode, useState } from 'react';
import { formatBytes } from '../../shared/format';
import { useTranslate } from '../../shared/ipc';
import type { ExportView } from './exportar';
import {
  BACKGROUNDS,
  clipboardNotes,
  estimateBytes,
  FORMATS,
  MARGIN_RANGE,
  type PanelAction,
  type PanelState,
  PRESETS,
  progressPercent,
  QUALITY_RANGE,
} from './panel';

function Section({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 border-b border-linea-tenue px-4 py-3.5">
      {title && <h2 className="text-[11px] font-semibold tracking-wide text-neutral-400 uppercase">{title}</h2>}
      {children}
    </section>
  );
}

// A size field shows what the user is typing while it has the focus, and the rounded size once
// it has lost it; every number typed takes effect at once, so the other side follows as one types.
function SizeField(props: { label: string; value: number; onChange(value: number): void }) {
  const { label, value, onChange } = props;
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label className="flex min-w-0 flex-1 flex-col gap-1">
      <span className="text-[11px] text-neutral-400">{label}</span>
      <span className="flex h-8 items-center rounded-md border border-linea-fuerte bg-black/30 pr-2 focus-within:border-marca">
        <input
          type="number"
          inputMode="numeric"
          min={1}
          max={99999}
          value={draft ?? String(Math.round(value))}
          onFocus={() => setDraft(String(Math.round(value)))}
          onBlur={() => setDraft(null)}
          onChange={(e) => {
            setDraft(e.target.value);
            const typed = e.target.value.trim();
            if (typed !== '') onChange(Number(typed));
          }}
          className="w-full min-w-0 appearance-none bg-transparent select-text px-2 text-[12px] text-neutral-100 tabular-nums outline-none [&::-webkit-inner-spin-button]:appearance-none"
        />
        <span className="text-[11px] text-neutral-500">px</span>
      </span>
    </label>
  );
}

function Slider(props: { label: string; shown: string; value: number; min: number; max: number; onChange(value: number): void }) {
  const { label, shown, value, min, max, onChange } = props;
  return (
    <label className="flex flex-col gap-1.5">
      <span className="flex items-center justify-between text-[12px]">
        <span className="text-neutral-300">{label}</span>
        <span className="text-neutral-400 tabular-nums">{shown}</span>
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full accent-marca"
      />
    </label>
  );
}

function Switch(props: { label: string; checked: boolean; onChange(on: boolean): void }) {
  const { label, checked, onChange } = props;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      onClick={() => onChange(!checked)}
      className="flex items-center justify-between text-[12px] text-neutral-300"
    >
      {label}
      <span
        className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors ${
          checked ? 'bg-marca' : 'bg-apagador'
        }`}
      >
        <span
          aria-hidden="true"
          className={`absolute top-[2px] left-[2px] size-4 rounded-full bg-white shadow transition-transform ${
            checked ? 'translate-x-4' : ''
          }`}
        />
      </span>
    </button>
  );
}

/** A failed `reveal_in_explorer` of an exported file: the file and the core's error text. */
export interface RevealFailure {
  path: string;
  text: string;
}

export function ExportPanel(props: {
  state: PanelState;
  dispatch: Dispatch<PanelAction>;
  view: ExportView;
  onExport(copy: boolean): void;
  onSaveAs(): void;
  onPickFolder(): void;
  onReveal(path: string): void;
  revealFailure: RevealFailure | null;
}) {
  const { state, dispatch, view, onExport, onSaveAs, onPickFolder, onReveal, revealFailure } = props;
  const translate = useTranslate();
  const busy = view.progress !== null;
  const ratioLabel = translate(state.keepRatio ? 'Proporción bloqueada' : 'Proporción libre');
  const RatioIcon = state.keepRatio ? Link2 : Link2Off;
  const saveAsLabel = translate('Elegir dónde guardar');
  const copyLabel = translate('Exportar y copiar al portapapeles');

  return (
    <aside className="flex w-[292px] shrink-0 flex-col overflow-y-auto border-l border-linea bg-[#18181b]">
      <Section title={translate('Formato')}>
        <div className="grid grid-cols-2 gap-2">
          {FORMATS.map((f) => {
            const chosen = state.format === f.value;
            return (
              <button
                key={f.value}
                type="button"
                aria-pressed={chosen}
                onClick={() => dispatch({ type: 'format', format: f.value })}
                className={`flex flex-col items-start gap-0.5 rounded-lg border px-3 py-2 text-left transition-colors ${
                  chosen ? 'border-marca bg-marca/15' : 'border-linea-fuerte hover:border-linea-viva'
                }`}
              >
                <span className={`text-[13px] font-semibold ${chosen ? 'text-white' : 'text-neutral-200'}`}>{f.label}</span>
                <span className="text-[10.5px] leading-tight text-neutral-400">{translate(f.hint)}</span>
              </button>
            );
          })}
        </div>
        {state.format === 'jpg' && (
          <Slider
            label={translate('Calidad')}
            shown={`${state.quality}%`}
            value={state.quality}
            min={QUALITY_RANGE.min}
            max={QUALITY_RANGE.max}
            onChange={(value) => dispatch({ type: 'quality', value })}
          />
        )}
      </Section>

      <Section title={translate('Dimensiones')}>
        <div className="flex items-end gap-1.5">
          <SizeField label={translate('Ancho')} value={state.width} onChange={(value) => dispatch({ type: 'width', value })} />
          <button
            type="button"
            title={ratioLabel}
            aria-label={ratioLabel}
            aria-pressed={state.keepRatio}
            onClick={() => dispatch({ type: 'keepRatio', on: !state.keepRatio })}
            className={`mb-0.5 flex size-7 shrink-0 items-center justify-center rounded-md transition-colors ${
              state.keepRatio ? 'text-marca hover:bg-realce' : 'text-neutral-500 hover:bg-realce hover:text-neutral-300'
            }`}
          >
            <RatioIcon className="size-4" aria-hidden="true" />
          </button>
          <SizeField label={translate('Alto')} value={state.height} onChange={(value) => dispatch({ type: 'height', value })} />
        </div>
        <div className="flex gap-1.5">
          {PRESETS.map((percent) => (
            <button
              key={percent}
              type="button"
              onClick={() => dispatch({ type: 'preset', percent })}
              className="h-7 flex-1 rounded-md border border-linea-fuerte text-[11.5px] text-neutral-300 transition-colors hover:border-linea-viva hover:text-white"
            >
              {percent}%
            </button>
          ))}
        </div>
      </Section>

      <Section>
        <Slider
          label={translate('Aire alrededor')}
          shown={state.margin === 0 ? translate('sin marco') : `${state.margin} px`}
          value={state.margin}
          min={MARGIN_RANGE.min}
          max={MARGIN_RANGE.max}
          onChange={(value) => dispatch({ type: 'margin', value })}
        />
        {state.margin > 0 && (
          <>
            <div className="flex gap-2">
              {BACKGROUNDS.map((b) => {
                const label = translate(b.label);
                return (
                  <button
                    key={b.value}
                    type="button"
                    title={label}
                    aria-label={label}
                    aria-pressed={state.background === b.value}
                    onClick={() => dispatch({ type: 'background', background: b.value })}
                    className={`size-7 shrink-0 rounded-md border-2 transition-transform hover:scale-105 ${
                      state.background === b.value ? 'border-marca ring-1 ring-marca' : 'border-linea-fuerte'
                    }`}
                    style={{ background: b.swatch }}
                  />
                );
              })}
            </div>
            <Switch label={translate('Sombra')} checked={state.shadow} onChange={(on) => dispatch({ type: 'shadow', on })} />
          </>
        )}
      </Section>

      <div className="flex flex-col gap-2.5 px-4 py-3.5">
        <button
          type="button"
          title={state.folder || undefined}
          onClick={onPickFolder}
          className="flex h-8 min-w-0 items-center gap-2 rounded-md border border-linea-fuerte px-2.5 text-[12px] text-neutral-300 transition-colors hover:border-linea-viva hover:text-white"
        >
          <Folder className="size-4 shrink-0 text-neutral-400" aria-hidden="true" />
          <span className="truncate">
            {state.folder !== '' ? state.folder : translate('Elegir carpeta…')}
          </span>
        </button>

        <div className="text-[11.5px] text-neutral-400 tabular-nums">≈ {formatBytes(estimateBytes(state))}</div>

        {view.progress && (
          <div className="h-1 overflow-hidden rounded-full bg-white/10">
            <div className="h-full bg-marca transition-[width]" style={{ width: `${progressPercent(view.progress)}%` }} />
          </div>
        )}

        <div className="flex gap-1.5">
          <button
            type="button"
            title={translate('Exportar a la carpeta elegida (Ctrl+S)')}
            disabled={busy}
            onClick={() => onExport(false)}
            className="h-9 flex-1 rounded-lg bg-marca text-[13px] font-semibold text-white transition-[filter] enabled:hover:brightness-110 disabled:opacity-50"
          >
            {translate('Guardar')}
          </button>
          <button
            type="button"
            title={translate('Elegir dónde guardar (Ctrl+Mayús+S)')}
            aria-label={saveAsLabel}
            disabled={busy}
            onClick={onSaveAs}
            className="flex size-9 shrink-0 items-center justify-center rounded-lg border border-linea-fuerte text-neutral-300 transition-colors enabled:hover:border-linea-viva enabled:hover:text-white disabled:opacity-50"
          >
            <FolderOutput className="size-4" aria-hidden="true" />
          </button>
          <button
            type="button"
            title={copyLabel}
            aria-label={copyLabel}
            disabled={busy}
            onClick={() => onExport(true)}
            className="flex size-9 shrink-0 items-center justify-center rounded-lg border border-linea-fuerte text-neutral-300 transition-colors enabled:hover:border-linea-viva enabled:hover:text-white disabled:opacity-50"
          >
            <Copy className="size-4" aria-hidden="true" />
          </button>
        </div>

        {view.result && (
          <div className="flex flex-col gap-1.5">
            {clipboardNotes(view.result, state.format, translate).map((note, i) => (
              <p key={i} className={`text-[11.5px] ${note.bad ? 'text-red-400' : 'text-emerald-400'}`}>
                {note.text}
              </p>
            ))}
            <button
              type="button"
              title={view.result.path}
              onClick={() => onReveal(view.result!.path)}
              className="self-start text-[11.5px] text-marca hover:underline"
            >
              {formatBytes(view.result.bytes)} · {translate('abrir carpeta')}
            </button>
            {revealFailure !== null && revealFailure.path === view.result.path && (
              <p role="alert" className="text-[11.5px] break-words text-red-400 select-text">
                {translate(revealFailure.text)}
              </p>
            )}
          </div>
        )}
        {view.error !== null && <p className="text-[11.5px] break-words text-red-400">{view.error}</p>}
      </div>
    </aside>
  );
}
