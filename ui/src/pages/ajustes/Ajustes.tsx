import { Check, LogOut, Minus, Scan, Square, X } from 'lucide-react';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import {
  cache_stats,
  currentWindow,
  get_settings,
  listen,
  print_screen_state,
  quit_app,
  remove_snipping_tool,
  restart_shell,
  set_settings,
  shortcut_status,
  tray_menu_state,
  useTranslate,
} from '../../shared/ipc';
import { strictErrorText } from '../../shared/errors';
import { EVENTS, type CacheStats, type PrintScreenState, type Settings, type ShortcutStatus } from '../../shared/types';
import { AccountView } from './account/AccountView';
import { AiTasksView } from './ai/AiTasksView';
import { adoptInto, followAnnouncedSettings } from './externos';
import { createSettingsSaver, mergeChange, type SettingsChange } from './guardado';
import { AboutTab, AppTab, CaptureTab, KeysTab, type ViewActions } from './Pestanas';
import { createRemoval, type Removal, type RemovalState } from './quitar';
import { SettingsTour } from './Tour';
import type { SettingsTab } from './tour';

const SAVED_FLASH_MS = 1200;

const TABS: readonly { value: SettingsTab; label: string }[] = [
  { value: 'app', label: 'La app' },
  { value: 'capturar', label: 'Capturar' },
  { value: 'teclas', label: 'Teclas de Windows' },
  { value: 'ai', label: 'AI 任务' },
  { value: 'account', label: 'Mi cuenta' },
  { value: 'about', label: 'Acerca de' },
];

function windowOperation(operation: () => Promise<void>): void {
  operation().catch((error) => console.error('ajustes: operación de ventana', error));
}

// The version the running core reports, so that after an update the window names the program
// that actually runs; empty until the core has answered.
function useCoreVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    tray_menu_state().then(
      (info) => {
        if (live) setVersion(info.version);
      },
      (error) => console.error('ajustes: versión', error),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export function Ajustes(props: { startTour: boolean; onWelcome: () => void }) {
  const translate = useTranslate();
  const version = useCoreVersion();
  const [tab, setTab] = useState<SettingsTab>('app');
  const [settings, setSettingsState] = useState<Settings | null>(null);
  const [shortcuts, setShortcuts] = useState<ShortcutStatus>({ capture: true, printScreen: false, winShiftS: false });
  const [cache, setCache] = useState<CacheStats>({ bytes: 0, sessions: 0 });
  const [printScreen, setPrintScreen] = useState<PrintScreenState | null>(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);
  const [removalState, setRemovalState] = useState<RemovalState>('none');
  const [removal, setRemoval] = useState<Removal | null>(null);
  const [tourRunning, setTourRunning] = useState(props.startTour);
  const [tourRun, setTourRun] = useState(0);
  const contentRef = useRef<HTMLElement>(null);
  const mounted = useRef(true);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Changes merge into this copy, not into the last rendered one, so two changes in the same tick
  // both survive.
  const settingsRef = useRef<Settings | null>(null);

  const setSettings = useCallback((next: Settings) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);

  const fail = useCallback((failure: unknown) => {
    if (mounted.current) setError(strictErrorText(failure));
  }, []);

  const reloadShortcuts = useCallback(() => {
    shortcut_status().then((next) => {
      if (mounted.current) setShortcuts(next);
    }, fail);
  }, [fail]);

  const [saver] = useState(() =>
    createSettingsSaver((record, retry) =>
      set_settings(record, retry).then(
        (answer) => {
          if (mounted.current) {
            setSaved(true);
            clearTimeout(flashTimer.current);
            flashTimer.current = setTimeout(() => setSaved(false), SAVED_FLASH_MS);
            reloadShortcuts();
          }
          return answer;
        },
        (failure: unknown) => {
          fail(failure);
          throw failure;
        },
      ),
    ),
  );

  // Every read of the core's record goes through the saver, which puts back over the answer the
  // changes still on their way to the core.
  const reloadSettings = useCallback(() => {
    saver.reload(get_settings).then((next) => {
      if (next && mounted.current) setSettings(next);
    }, fail);
  }, [fail, saver, setSettings]);

  const save = useCallback(
    (change: SettingsChange) => {
      const current = settingsRef.current;
      if (!current) return;
      const { record, retry } = mergeChange(current, change);
      setSettings(record);
      setError(null);
      // The failure is already in the banner. A failed save shows the core's record again, unless
      // a later change is already queued with everything this record held: reading the core's
      // copy then would show the view an older state than the one about to be saved.
      saver.save(record, change, retry).catch(() => {
        if (mounted.current && settingsRef.current === record) reloadSettings();
      });
    },
    [saver, setSettings, reloadSettings],
  );

  const reload = useCallback(() => {
    setError(null);
    reloadSettings();
    reloadShortcuts();
    cache_stats().then((next) => {
      if (mounted.current) setCache(next);
    }, fail);
    print_screen_state().then((next) => {
      if (mounted.current) setPrintScreen(next);
    }, fail);
  }, [fail, reloadSettings, reloadShortcuts]);

  useEffect(() => {
    mounted.current = true;
    let unlisten: (() => void) | undefined;
    reload();
    listen(EVENTS.settingsShown, () => {
      reload();
      setTab('ai');
    }).then(
      (stop) => {
        if (mounted.current) unlisten = stop;
        else stop();
      },
      (failure) => console.error('ajustes: listen', failure),
    );
    return () => {
      mounted.current = false;
      unlisten?.();
      clearTimeout(flashTimer.current);
    };
  }, [reload]);

  useEffect(
    () =>
      followAnnouncedSettings(
        listen,
        adoptInto(saver, { get: () => settingsRef.current, set: setSettings }),
        (failure) => console.error('ajustes: listen', failure),
      ),
    [saver, setSettings],
  );

  useEffect(() => {
    const created = createRemoval({ remove: remove_snipping_tool, onState: setRemovalState, onError: fail });
    setRemoval(created);
    return () => created.dispose();
  }, [fail]);

  const restartExplorer = () => {
    setError(null);
    setRestarting(true);
    restart_shell()
      .then((next) => {
        if (mounted.current) setShortcuts(next);
      }, fail)
      .finally(() => {
        if (mounted.current) setRestarting(false);
      });
  };

  const loaded = settings !== null;
  useEffect(() => {
    contentRef.current?.scrollTo({ top: 0 });
  }, [tab, loaded]);

  const actions: ViewActions = {
    save,
    fail,
    clearError: () => setError(null),
    reloadSettings,
    reloadShortcuts,
    setPrintScreen,
    setCache,
    onWelcome: props.onWelcome,
    startTour: () => {
      setTourRun((run) => run + 1);
      setTourRunning(true);
    },
  };

  const singleColumn = tab === 'app' || tab === 'about';

  return (
    <div className="settings-shell flex h-full flex-col text-titulo select-none">
      <header
        data-drag-region
        className="settings-header flex h-11 shrink-0 items-center gap-3 border-b border-linea pr-1.5 pl-4"
      >
        <div className="flex items-center gap-2 text-[13px] font-semibold tracking-[0.01em] text-titulo">
          <Scan size={16} strokeWidth={2.2} className="text-marca" aria-hidden="true" />
          <span>{translate(' Glimmora')}</span>
        </div>
        <div aria-live="polite" className="flex min-w-0 flex-1 items-center">
          {saved ? (
            <span className="inline-flex items-center gap-1 text-[11.5px] font-medium text-emerald-300/90">
              <Check size={13} strokeWidth={2.5} aria-hidden="true" />
              {translate('Guardado')}
            </span>
          ) : null}
        </div>
        {version ? (
          <span title={translate('Versión')} className="text-[11px] text-tenue tabular-nums">
            v{version}
          </span>
        ) : null}
        <button
          type="button"
          onClick={() => {
            quit_app().catch(fail);
          }}
          className="inline-flex h-7 items-center gap-1.5 rounded-md px-2.5 text-[12px] font-medium text-apagado transition-colors hover:bg-realce hover:text-titulo"
        >
          <LogOut size={13} aria-hidden="true" />
          {translate('Salir')}
        </button>
        <div className="flex items-center gap-0.5">
          <WindowButton label={translate('Minimizar')} onClick={() => windowOperation(() => currentWindow().minimize())}>
            <Minus size={15} />
          </WindowButton>
          <WindowButton
            label={translate('Maximizar')}
            onClick={() => windowOperation(() => currentWindow().toggleMaximize())}
          >
            <Square size={12} />
          </WindowButton>
          <WindowButton
            label={translate('Cerrar')}
            close
            onClick={() => windowOperation(() => currentWindow().hide())}
          >
            <X size={16} />
          </WindowButton>
        </div>
      </header>

      <nav
        aria-label={translate('Secciones de ajustes')}
        data-tour="secciones"
        className="flex shrink-0 items-stretch gap-1 border-b border-linea px-4"
      >
        {TABS.map((entry) => {
          const current = entry.value === tab;
          return (
            <button
              key={entry.value}
              type="button"
              aria-pressed={current}
              onClick={() => setTab(entry.value)}
              className={`settings-tab h-10 px-3 text-[12.5px] font-medium whitespace-nowrap ${
                current ? 'text-titulo' : 'text-apagado hover:text-texto'
              }`}
            >
              {translate(entry.label)}
            </button>
          );
        })}
      </nav>

      <main ref={contentRef} className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
        {settings === null ? (
          <div className="flex h-full items-center justify-center text-[13px] text-apagado">{translate('Cargando…')}</div>
        ) : singleColumn ? (
          <div className="mx-auto flex max-w-[720px] flex-col gap-5">
            {tab === 'app' ? <AppTab settings={settings} cache={cache} actions={actions} /> : <AboutTab version={version} />}
          </div>
        ) : tab === 'capturar' || tab === 'teclas' ? (
          <div className="grid grid-cols-2 items-start gap-5">
            {tab === 'capturar' ? (
              <CaptureTab settings={settings} shortcuts={shortcuts} actions={actions} />
            ) : (
              <KeysTab
                settings={settings}
                shortcuts={shortcuts}
                printScreen={printScreen}
                restarting={restarting}
                removalState={removalState}
                onRestart={restartExplorer}
                onRemovalPress={() => removal?.press()}
                actions={actions}
              />
            )}
          </div>
        ) : tab === 'account' ? (
          <div className="mx-auto w-full max-w-[720px]">
            <AccountView />
          </div>
        ) : (
          <div className="grid grid-cols-2 gap-5">
            <div className="col-span-2 min-w-0">
              <AiTasksView />
            </div>
          </div>
        )}
      </main>

      {error !== null ? (
        <div
          role="alert"
          className="mx-6 mb-4 shrink-0 rounded-lg border border-red-500/40 bg-red-500/10 px-3.5 py-2.5 text-[12px] leading-[1.45] text-red-300 select-text"
        >
          {error}
        </div>
      ) : null}

      {tourRunning && loaded ? (
        <SettingsTour key={tourRun} onTab={setTab} onClose={() => setTourRunning(false)} />
      ) : null}
    </div>
  );
}

// The hover look follows the pointer by hand: once the window hides, the web view still reports a
// move at the pointer's last place (the window manager's leave), and CSS would keep the button lit
// until the window comes back and the pointer moves over it again.
function WindowButton(props: { label: string; close?: boolean; onClick: () => void; children: ReactNode }) {
  const [hovered, setHovered] = useState(false);
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === 'hidden') setHovered(false);
    };
    document.addEventListener('visibilitychange', hidden);
    return () => document.removeEventListener('visibilitychange', hidden);
  }, []);
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      onClick={() => {
        setHovered(false);
        props.onClick();
      }}
      onPointerMove={() => setHovered(document.visibilityState === 'visible')}
      onPointerLeave={() => setHovered(false)}
      className={`settings-window-button transition-colors ${props.close ? 'settings-window-close' : ''} ${hovered ? 'is-hovered' : ''}`}
    >
      {props.children}
    </button>
  );
}
