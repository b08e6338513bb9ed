import { Camera, FolderOpen, Settings as SettingsIcon, type LucideIcon } from 'lucide-react';
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import {
  currentWindow,
  get_settings,
  listen,
  resize_tray_menu,
  setLanguage,
  tray_menu_action,
  tray_menu_state,
  useTranslate,
} from '../../shared/ipc';
import { setTheme } from '../../shared/tema';
import { Power, shortcutParts } from '../../shared/teclas';
import { EVENTS, type TrayMenuAction, type TrayMenuInfo } from '../../shared/types';
import { createHeightReporter } from './altura';
import { hoverAtOpen, hoverReducer } from './resalte';

// The focus would otherwise stay on the item last used and show again at the next open.
function dropFocus(): void {
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
}

export function TrayMenu() {
  const translate = useTranslate();
  const [info, setInfo] = useState<TrayMenuInfo | null>(null);
  const [hover, dispatchHover] = useReducer(hoverReducer, hoverAtOpen);
  const rootRef = useRef<HTMLDivElement>(null);
  const reportHeight = useRef(createHeightReporter((height) => {
    resize_tray_menu(height).catch((error) => console.error('tray-menu: resize_tray_menu', error));
  })).current;

  const hideOwnWindow = useCallback((): Promise<void> => {
    dropFocus();
    dispatchHover({ type: 'hidden' });
    return currentWindow().hide();
  }, []);

  useEffect(() => {
    const onMove = (e: PointerEvent) => dispatchHover({ type: 'move', x: e.screenX, y: e.screenY });
    window.addEventListener('pointermove', onMove);
    return () => window.removeEventListener('pointermove', onMove);
  }, []);

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | undefined;
    const load = () => {
      Promise.all([tray_menu_state(), get_settings()]).then(
        ([menu, settings]) => {
          if (!mounted) return;
          setTheme(settings.theme);
          setLanguage(settings.language);
          setInfo(menu);
        },
        (error) => console.error('tray-menu: no se han podido leer los datos del menú', error),
      );
    };
    const opened = () => {
      dropFocus();
      dispatchHover({ type: 'opened' });
      load();
    };
    load();
    listen(EVENTS.trayMenuOpened, opened).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      (error) => console.error('tray-menu: listen', error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  // Measured after two frames so that fonts and the icon row have settled; the observer catches
  // later growth such as a longer shortcut after a settings change.
  useEffect(() => {
    const root = rootRef.current;
    if (!info || !root) return;
    let first = 0;
    let second = 0;
    const measure = () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      first = requestAnimationFrame(() => {
        second = requestAnimationFrame(() => {
          reportHeight(root.getBoundingClientRect().height);
        });
      });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(root);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [info, reportHeight]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        // Handled here: a key the page leaves unhandled goes back to the window after the page has
        // seen it, and a window hidden meanwhile never takes it back, which leaves the engine
        // passing the next key over the page.
        e.preventDefault();
        hideOwnWindow().catch((error) => console.error('tray-menu: hide', error));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [hideOwnWindow]);

  // The window goes first so that what the action opens (the overlay above all) never shows the
  // menu; the action runs once the hide has settled, even if it failed, so a click is never lost.
  const run = (action: TrayMenuAction) => {
    hideOwnWindow()
      .catch((error) => console.error('tray-menu: hide', error))
      .then(() => tray_menu_action(action))
      .catch((error) => console.error('tray-menu: tray_menu_action', error));
  };

  if (!info) return <div ref={rootRef} />;

  return (
    <div ref={rootRef} className="flex flex-col bg-flotante pb-1 text-titulo">
      <div className="flex items-center gap-2 border-b border-linea px-3 py-2.5">
        <Camera size={15} className="shrink-0 text-marca" />
        <span className="min-w-0 flex-1 text-[13px] font-bold">pavolkin</span>
        <span className="text-[10.5px] text-apagado">{info.version}</span>
      </div>
      <div className="pt-1">
        <Item
          icon={Camera}
          label={translate('Capturar región')}
          shortcut={shortcutParts(info.captureShortcut).join('+')}
          hover={hover.armed}
          onClick={() => run('capture')}
        />
        <Separator />
        <Item icon={FolderOpen} label={translate('Abrir la carpeta')} hover={hover.armed} onClick={() => run('folder')} />
        <Item icon={SettingsIcon} label={translate('Ajustes')} hover={hover.armed} onClick={() => run('settings')} />
        <Separator />
        <Item icon={Power} label={translate('Salir')} hover={hover.armed} onClick={() => run('quit')} />
      </div>
    </div>
  );
}

function Item(props: { icon: LucideIcon; label: string; shortcut?: string; hover: boolean; onClick: () => void }) {
  const { icon: Icon, label, shortcut, hover, onClick } = props;
  return (
    <button
      type="button"
      onClick={onClick}
      className={`flex w-full items-center gap-2.5 px-3 py-[7px] text-left text-texto outline-none transition-colors focus-visible:bg-realce ${
        hover ? 'hover:bg-realce' : ''
      }`}
    >
      <Icon size={15} className="shrink-0 text-suave" />
      <span className="min-w-0 flex-1 truncate text-[12.5px] font-medium">{label}</span>
      {shortcut ? <span className="shrink-0 text-[10.5px] text-apagado">{shortcut}</span> : null}
    </button>
  );
}

function Separator() {
  return <div className="mx-3 my-1 h-px bg-linea" />;
}
