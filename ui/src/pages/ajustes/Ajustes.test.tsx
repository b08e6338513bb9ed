// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Deferred } from '../../shared/deferred';
import { translate } from '../../shared/ipc';
import type { ShellApi } from '../../shared/shell';
import type { CacheStats, PrintScreenState, Settings, ShortcutStatus, TrayMenuInfo, UpdateStatus } from '../../shared/types';
import { Ajustes } from './Ajustes';

// React only flushes updates inside act when told that it runs under a test.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Chosen to be unlike any version the program has shipped, so only the core's answer can show it.
const CORE_VERSION = '7.31.4';

const SETTINGS: Settings = {
  aiOutputRatio: 'auto',
  aiStyle: 'minimal',
  autoUpdate: true,
  captureShortcut: 'Ctrl+Shift+A',
  saveDirectory: '/home/someone/Capturas',
  captureFlow: 'toolbar',
  theme: 'sistema',
  language: 'sistema',
  copyAfterCapture: true,
  captureCursor: false,
  playSound: true,
  showMagnifier: true,
  startWithWindows: false,
  captureDelaySeconds: 0,
  hideDesktopIcons: false,
  printScreenCapture: false,
  takeWinShiftS: false,
  onboarded: true,
  snippingKeyRestore: null,
  disabledHotkeysRestore: null,
};

const SHORTCUTS: ShortcutStatus = { capture: true, printScreen: false, winShiftS: false };
const CACHE: CacheStats = { bytes: 0, sessions: 0 };
const PRINT_SCREEN: PrintScreenState = { enabled: false, active: false, takenByWindows: false };
const NO_UPDATE: UpdateStatus = { phase: '', message: '', version: '' };

// The program's injected API, answering what the settings view asks on its first views; the
// version is held back so that each test decides when, and how, the core answers it.
function fakeShell(version: Promise<TrayMenuInfo>): ShellApi {
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_settings: () => SETTINGS,
    set_settings: (args) => args.settings,
    shortcut_status: () => SHORTCUTS,
    cache_stats: () => CACHE,
    print_screen_state: () => PRINT_SCREEN,
    update_status: () => NO_UPDATE,
  };
  const done = () => Promise.resolve();
  return {
    label: 'settings',
    invoke: (cmd, args) => {
      if (cmd === 'tray_menu_state') return version;
      const answer = answers[cmd];
      return Promise.resolve(answer ? answer((args ?? {}) as Record<string, unknown>) : null);
    },
    listen: () => Promise.resolve(() => undefined),
    emit: done,
    emitTo: done,
    window: {
      hide: done,
      show: done,
      close: done,
      destroy: done,
      setFocus: done,
      startDragging: done,
      minimize: done,
      toggleMaximize: done,
      setDecorations: done,
      setTitle: done,
      setSize: done,
      ready: done,
      onCloseRequested: () => Promise.resolve(() => undefined),
    },
    convertFileSrc: (path) => path,
  };
}

// Every answer of the fake is already settled, so once the task queue comes round the page has
// taken them all in.
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

// What a person reads or hears on the page: its text and the labels of its controls.
function visibleText(): string {
  const labels = [...document.querySelectorAll('[title], [aria-label]')].flatMap((element) => [
    element.getAttribute('title') ?? '',
    element.getAttribute('aria-label') ?? '',
  ]);
  return [document.body.textContent ?? '', ...labels].join('\n');
}

function versionsShown(): string[] {
  return visibleText().match(/\d+\.\d+\.\d+/g) ?? [];
}

function header(): HTMLElement {
  return document.querySelector('header')!;
}

function main(): HTMLElement {
  return document.querySelector('main')!;
}

async function openTab(label: string): Promise<void> {
  const button = [...document.querySelectorAll('nav button')].find(
    (element) => element.textContent === translate(label),
  ) as HTMLButtonElement | undefined;
  expect(button, `tab ${label}`).toBeDefined();
  await act(async () => button!.click());
}

describe('the settings window names the version the core reports', () => {
  let root: Root;
  let version: Deferred<TrayMenuInfo>;

  beforeEach(async () => {
    version = deferred<TrayMenuInfo>();
    globalThis.__GLIMMORA__ = fakeShell(version.promise);
    const container = document.body.appendChild(document.createElement('div'));
    root = createRoot(container);
    await act(async () => root.render(<Ajustes startTour={false} onWelcome={() => undefined} />));
    await settle();
    // The page's normal view, not its loading state, is what the version must sit beside.
    expect(main().textContent).not.toContain(translate('Cargando…'));
  });

  afterEach(() => {
    act(() => root.unmount());
    document.body.replaceChildren();
    delete globalThis.__GLIMMORA__;
    vi.restoreAllMocks();
  });

  it('shows no version until the core answers, then the core’s in the header and under “Acerca de”', async () => {
    expect(versionsShown()).toEqual([]);

    await act(async () => {
      version.resolve({ version: CORE_VERSION, captureShortcut: SETTINGS.captureShortcut });
      await version.promise;
    });

    expect(header().textContent).toContain(`v${CORE_VERSION}`);
    expect(versionsShown()).toEqual([CORE_VERSION]);

    await openTab('Acerca de');
    expect(main().textContent).toContain(`${translate('Glimmora ')}${CORE_VERSION}`);
    expect(header().textContent).toContain(`v${CORE_VERSION}`);
    expect(versionsShown()).toEqual([CORE_VERSION, CORE_VERSION]);
  });

  it('names no version of its own when the core cannot say which one runs', async () => {
    const reported = vi.spyOn(console, 'error').mockImplementation(() => undefined);

    await act(async () => {
      version.reject(new Error('core gone'));
      await version.promise.catch(() => undefined);
    });
    expect(reported).toHaveBeenCalledWith('ajustes: versión', expect.any(Error));

    await openTab('Acerca de');
    expect(main().textContent).toContain(translate('Glimmora ').trim());
    expect(versionsShown()).toEqual([]);
  });
});
