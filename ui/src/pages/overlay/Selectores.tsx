import { Check, ChevronDown, Palette, Ratio, ScanText, Scroll, Toolbox, Video } from 'lucide-react';
import { motion } from 'framer-motion';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../shared/errors';
import { currentLanguage, get_settings, listen, OUTPUT_RATIO_EVENT, set_ai_output_ratio, useTranslate } from '../../shared/ipc';
import { ToolbarButton } from './Botones';
import {
  BUILTIN_CATALOG,
  type Catalog,
  isCatalog,
  isOutputRatio,
  OUTPUT_RATIOS,
  select_style,
  style_catalog,
  selectedStyle,
  STYLE_SELECTED_EVENT,
  styleName,
  STYLES_CHANGED_EVENT,
} from '../../shared/styles-catalog';
import { useMenu } from './useMenu';

// The panels share the toolbar's surface, so they follow its light and dark looks.
const PANEL = 'capture-toolbar absolute left-1/2 z-10 -translate-x-1/2 rounded-xl p-1.5';

function panelSide(upward: boolean): string {
  return upward ? 'bottom-full mb-2' : 'top-full mt-2';
}

// Registers the listeners first and only then reads the current value, so a change that lands
// in between is never overwritten by the older answer.
function useListenThenRead(register: (seen: () => void) => Promise<(() => void)[]>, read: (stillFresh: () => boolean) => void) {
  const registerRef = useRef(register);
  const readRef = useRef(read);
  useEffect(() => {
    let mounted = true;
    let eventSeen = false;
    let stops: (() => void)[] = [];
    registerRef
      .current(() => {
        eventSeen = true;
      })
      .then(
        (registered) => {
          stops = registered;
          if (!mounted) {
            for (const stop of stops) stop();
            return;
          }
          readRef.current(() => mounted && !eventSeen);
        },
        (error) => console.error('overlay: no se ha podido escuchar', error),
      );
    return () => {
      mounted = false;
      for (const stop of stops) stop();
    };
  }, []);
}

export function RatioPicker({ busy, upward }: { busy: boolean; upward: boolean }) {
  const translate = useTranslate();
  const menu = useMenu();
  const [ratio, setRatio] = useState('auto');
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useListenThenRead(
    (seen) =>
      Promise.all([
        listen<unknown>(OUTPUT_RATIO_EVENT, (e) => {
          seen();
          if (isOutputRatio(e.payload)) setRatio(e.payload);
        }),
      ]),
    (fresh) => {
      get_settings().then(
        (settings) => {
          if (fresh() && isOutputRatio(settings?.aiOutputRatio)) setRatio(settings.aiOutputRatio);
        },
        () => {},
      );
    },
  );

  const shown = (r: string) => (r === 'auto' ? 'Auto' : r);
  const label = translate('Proporción de salida');

  const choose = (next: string) => {
    if (saving) return;
    setSaving(true);
    setFailure(null);
    set_ai_output_ratio(next)
      .then(
        () => {
          setRatio(next);
          menu.close();
        },
        (error) => setFailure(errorText(error)),
      )
      .finally(() => setSaving(false));
  };

  return (
    <div className="relative">
      <button
        ref={menu.buttonRef}
        type="button"
        aria-label={label}
        aria-expanded={menu.open}
        title={`${label} · ${shown(ratio)}`}
        disabled={busy || saving}
        onClick={menu.toggle}
        className="flex h-9 items-center gap-1 rounded-lg px-2 text-suave transition-colors hover:bg-realce disabled:cursor-default disabled:opacity-40"
      >
        <Ratio className="size-[18px]" aria-hidden="true" />
        <span className="tabular-nums">{shown(ratio)}</span>
        <ChevronDown className="size-3.5 opacity-60" aria-hidden="true" />
      </button>
      {menu.open && (
        <motion.div
          ref={menu.panelRef}
          initial={{ opacity: 0, y: upward ? 4 : -4 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.12 }}
          className={`${PANEL} ${panelSide(upward)} w-52`}
        >
          <div role="group" aria-label={translate('Elegir proporción')}>
            <p className="px-1.5 pb-1.5 text-[11px] opacity-70">{translate('Elegir proporción')}</p>
            <div className="grid grid-cols-3 gap-1">
              {OUTPUT_RATIOS.map((r) => (
                <button
                  key={r}
                  type="button"
                  aria-pressed={r === ratio}
                  disabled={saving}
                  onClick={() => choose(r)}
                  className={`h-8 rounded-md text-xs tabular-nums transition-colors disabled:opacity-40 ${
                    r === ratio ? 'bg-blue-500 text-white' : 'hover:bg-realce'
                  }`}
                >
                  {shown(r)}
                </button>
              ))}
            </div>
          </div>
          {failure && <p className="px-1.5 pt-1.5 text-[11px] text-red-400">{translate(failure)}</p>}
        </motion.div>
      )}
    </div>
  );
}

export function StylePicker({ busy, upward }: { busy: boolean; upward: boolean }) {
  const translate = useTranslate();
  const menu = useMenu();
  const [catalog, setCatalog] = useState<Catalog>(BUILTIN_CATALOG);
  const [selectedId, setSelectedId] = useState('minimal');
  const [failed, setFailed] = useState(false);
  const choosing = useRef(false);

  useListenThenRead(
    (seen) =>
      Promise.all([
        listen<unknown>(STYLES_CHANGED_EVENT, (e) => {
          seen();
          if (isCatalog(e.payload)) setCatalog(e.payload);
        }),
        listen<unknown>(STYLE_SELECTED_EVENT, (e) => {
          seen();
          if (typeof e.payload === 'string') setSelectedId(e.payload);
        }),
      ]),
    (fresh) => {
      // A catalog the core cannot give (an older core, a broken file) leaves the built-in style.
      Promise.allSettled([
        style_catalog(),
        get_settings(),
      ]).then(([answer, settings]) => {
        if (!fresh()) return;
        if (answer.status === 'fulfilled' && isCatalog(answer.value)) setCatalog(answer.value);
        if (settings.status === 'fulfilled' && typeof settings.value?.aiStyle === 'string') setSelectedId(settings.value.aiStyle);
      });
    },
  );

  const language = currentLanguage();
  const current = selectedStyle(catalog, selectedId);

  const choose = (id: string) => {
    if (choosing.current) return;
    choosing.current = true;
    setFailed(false);
    select_style(id)
      .then(
        () => {
          setSelectedId(id);
          menu.close();
        },
        () => setFailed(true),
      )
      .finally(() => {
        choosing.current = false;
      });
  };

  const label = translate('整理风格');
  return (
    <div className="relative">
      <button
        ref={menu.buttonRef}
        type="button"
        aria-label={label}
        aria-expanded={menu.open}
        title={label}
        disabled={busy}
        onClick={menu.toggle}
        className="flex h-9 items-center gap-1.5 rounded-lg px-2 text-suave transition-colors hover:bg-realce disabled:cursor-default disabled:opacity-40"
      >
        <Palette className="size-[18px] shrink-0" aria-hidden="true" />
        <span className="max-w-[160px] truncate">{styleName(current, language)}</span>
        <ChevronDown className="size-3.5 shrink-0 opacity-60" aria-hidden="true" />
      </button>
      {menu.open && (
        <motion.div
          ref={menu.panelRef}
          role="menu"
          aria-label={label}
          initial={{ opacity: 0, y: upward ? 4 : -4 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.12 }}
          className={`${PANEL} ${panelSide(upward)} max-h-72 w-56 overflow-y-auto`}
        >
          {catalog.styles.map((style) => (
            <button
              key={style.id}
              type="button"
              role="menuitemradio"
              aria-checked={style.id === current.id}
              onClick={() => choose(style.id)}
              className="flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-xs transition-colors hover:bg-realce"
            >
              <span className="min-w-0 flex-1 truncate">{styleName(style, language)}</span>
              {style.id === current.id && <Check className="size-3.5 shrink-0 text-marca" aria-hidden="true" />}
            </button>
          ))}
          {failed && <p className="px-2 pt-1.5 text-[11px] text-red-400">{translate('风格选择失败，请重试')}</p>}
        </motion.div>
      )}
    </div>
  );
}

export interface ToolboxActions {
  onText(): void;
  onScroll(): void;
  onRecord(): void;
}

export function ToolboxMenu({ busy, collectionActive, onText, onScroll, onRecord }: ToolboxActions & { busy: boolean; collectionActive: boolean }) {
  const translate = useTranslate();
  const menu = useMenu();
  const item = (label: string, Icon: typeof ScanText, run: () => void, disabled = false) => (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        menu.close();
        run();
      }}
      className="flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-xs whitespace-nowrap transition-colors hover:bg-realce disabled:pointer-events-none disabled:opacity-40"
    >
      <Icon className="size-4 shrink-0" aria-hidden="true" />
      {label}
    </button>
  );
  return (
    <div className="relative">
      <ToolbarButton
        buttonRef={menu.buttonRef}
        icon={Toolbox}
        label={translate('Caja de herramientas')}
        aria-expanded={menu.open}
        disabled={busy}
        onClick={menu.toggle}
      />
      {menu.open && (
        <motion.div
          ref={menu.panelRef}
          role="menu"
          aria-label={translate('Caja de herramientas')}
          initial={{ opacity: 0, y: 4 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.12 }}
          className={`${PANEL} ${panelSide(true)} min-w-48`}
        >
          {item(translate('Extraer texto'), ScanText, onText, busy)}
          {item(translate('Captura con desplazamiento'), Scroll, onScroll, busy)}
          <div className="my-1 h-px bg-current opacity-15" />
          {item(translate('Grabar pantalla'), Video, onRecord, busy || collectionActive)}
        </motion.div>
      )}
    </div>
  );
}
