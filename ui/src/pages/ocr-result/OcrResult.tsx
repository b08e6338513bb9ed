import { Check, Copy, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import {
  currentWindow,
  get_settings,
  ocr_result_copy,
  ocr_result_text,
  setLanguage,
  useTranslate,
} from '../../shared/ipc';
import { Pencil, TextSelect } from './iconos';
import {
  INITIAL_RESULT,
  copyDisabled,
  createResultPage,
  editDisabled,
  textReadOnly,
  type ResultPage,
  type ResultState,
} from './resultado';

const BUTTON =
  'inline-flex h-9 items-center justify-center gap-2 rounded-lg px-4 text-[13px] font-medium transition-colors disabled:cursor-default disabled:opacity-40 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-500';

function closeWindow(): void {
  currentWindow()
    .close()
    .catch((e) => console.error('ocr-result: no se ha podido cerrar la ventana', e));
}

export function OcrResult() {
  const translate = useTranslate();
  const [state, setState] = useState<ResultState>(INITIAL_RESULT);
  const page = useRef<ResultPage | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    const current = createResultPage({
      loadText: ocr_result_text,
      copyText: ocr_result_copy,
      settingsLanguage: () => get_settings().then((settings) => settings.language),
      setLanguage,
      focusWindow: () => currentWindow().setFocus(),
      show: setState,
    });
    page.current = current;
    current.start();
    return () => {
      current.stop();
      if (page.current === current) page.current = null;
    };
  }, []);

  useEffect(() => {
    const el = area.current;
    if (!state.editing || !el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [state.editing]);

  const { text, loading, editing, copied, error } = state;

  return (
    <main className="flex h-full flex-col overflow-hidden bg-white text-slate-800" style={{ colorScheme: 'light' }}>
      <header data-drag-region className="flex h-14 shrink-0 items-center gap-2.5 border-b border-slate-100 px-5">
        <TextSelect size={19} strokeWidth={1.7} className="pointer-events-none text-blue-600" />
        <h1 data-drag-region className="flex-1 text-sm font-semibold">
          {translate('Texto extraído')}
        </h1>
        <button
          type="button"
          aria-label={translate('Cerrar')}
          onClick={closeWindow}
          className="flex size-8 items-center justify-center rounded-lg text-slate-400 transition-colors hover:bg-slate-100 hover:text-slate-700 focus-visible:outline-2 focus-visible:outline-blue-500"
        >
          <X size={18} strokeWidth={1.7} />
        </button>
      </header>
      <section className="flex min-h-0 flex-1 p-5 pb-3">
        <textarea
          ref={area}
          aria-label={translate('Texto extraído')}
          aria-busy={loading}
          readOnly={textReadOnly(state)}
          value={text}
          placeholder={loading ? translate('Leyendo texto…') : undefined}
          spellCheck={editing}
          onChange={(e) => page.current?.edit(e.target.value)}
          className={`min-h-0 w-full flex-1 resize-none rounded-xl border p-4 text-[14px] leading-7 outline-none transition-colors ${
            editing ? 'border-blue-300 bg-white ring-2 ring-blue-100' : 'border-slate-200 bg-slate-50/60'
          }`}
          style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}
        />
      </section>
      <footer className="shrink-0 px-5 pb-5">
        {error !== null && (
          <p role="alert" className="mb-3 max-h-20 overflow-auto rounded-lg bg-red-50 px-3 py-2 text-xs text-red-600">
            {translate(error)}
          </p>
        )}
        <div className="flex items-center gap-2.5">
          <button
            type="button"
            aria-pressed={editing}
            disabled={editDisabled(state)}
            onClick={() => page.current?.toggleEditing()}
            className={`${BUTTON} border border-slate-200 bg-white text-slate-600 hover:bg-slate-50`}
          >
            {editing ? <Check size={17} strokeWidth={1.7} /> : <Pencil size={17} strokeWidth={1.7} />}
            {translate(editing ? 'Terminar edición' : 'Editar texto')}
          </button>
          <p role="status" className="min-w-0 flex-1 text-right text-xs text-slate-500">
            {copied ? translate('Texto copiado') : ''}
          </p>
          <button
            type="button"
            disabled={copyDisabled(state)}
            onClick={() => void page.current?.copy()}
            className={`${BUTTON} bg-blue-600 text-white hover:bg-blue-700`}
          >
            {copied ? <Check size={17} strokeWidth={1.7} /> : <Copy size={17} strokeWidth={1.7} />}
            {translate('Copiar')}
          </button>
        </div>
      </footer>
    </main>
  );
}
