import type { ShellWindow } from '../../shared/shell';
import type { Settings } from '../../shared/types';

export type RootView = 'cargando' | 'bienvenida' | 'ajustes';

// Only an explicit "not onboarded" opens the welcome: a failed read must never trap a user who
// already went through it in front of the four screens again.
export function viewAfterLoad(settings: Pick<Settings, 'onboarded'> | null): Exclude<RootView, 'cargando'> {
  return settings !== null && settings.onboarded === false ? 'bienvenida' : 'ajustes';
}

// The stores get the saved theme and language before the first real view renders, so that view
// never paints once in the look the page guessed at load.
export function loadRootView(
  load: () => Promise<Settings>,
  apply: (settings: Settings) => void,
): Promise<Exclude<RootView, 'cargando'>> {
  return load().then(
    (settings) => {
      apply(settings);
      return viewAfterLoad(settings);
    },
    () => viewAfterLoad(null),
  );
}

export type GlassAttribute = 'true' | 'false';

export interface MaterialSync {
  /** Asks for the window effect; the answer lands only if no later request has been made. */
  request(enabled: boolean, dark: boolean): Promise<void>;
  /** A new view starts without the translucent backdrop until its own answer says otherwise. */
  viewChanged(enabled: boolean, dark: boolean): Promise<void>;
  /** Answers still travelling are dropped. */
  stop(): void;
}

// Calls are not ordered by the core: a theme flip right after a view change can be answered
// out of order, and the older answer must not switch the backdrop back.
export function createMaterialSync(
  send: (enabled: boolean, dark: boolean) => Promise<boolean>,
  store: (glass: GlassAttribute) => void,
): MaterialSync {
  let latest = 0;
  const request = (enabled: boolean, dark: boolean): Promise<void> => {
    const ticket = ++latest;
    let answer: Promise<boolean>;
    try {
      answer = send(enabled, dark);
    } catch (error) {
      answer = Promise.reject(error);
    }
    return answer.then(
      (on) => {
        if (ticket === latest) store(on === true ? 'true' : 'false');
      },
      () => {
        if (ticket === latest) store('false');
      },
    );
  };
  return {
    request,
    viewChanged(enabled, dark) {
      store('false');
      return request(enabled, dark);
    },
    stop() {
      latest++;
    },
  };
}

const WINDOW_WIDTH = 840;
const WINDOW_HEIGHT = 640;

type FrameOps = Pick<ShellWindow, 'setDecorations' | 'setTitle' | 'setSize' | 'ready'>;

// Window setup is cosmetic: a refused or missing operation must not keep the view from showing.
function attempt(operation: () => Promise<unknown>): Promise<unknown> {
  try {
    return operation().catch(() => undefined);
  } catch {
    // No page API (a plain browser): nothing to set up.
    return Promise.resolve();
  }
}

/**
 * Gives the window the frame, title and size of the first real view, and only then tells the
 * program the page is ready to be seen: the window first shows with this view in its own frame,
 * never the loading screen or a frame it is about to lose. The settings view draws its own header;
 * the welcome keeps the system's frame.
 */
export function setUpWindowFor(view: Exclude<RootView, 'cargando'>, window: () => FrameOps): Promise<void> {
  const welcome = view === 'bienvenida';
  return Promise.all([
    attempt(() => window().setDecorations(welcome)),
    attempt(() => window().setTitle(welcome ? 'Glimmora' : 'Glimmora · Settings')),
    attempt(() => window().setSize(WINDOW_WIDTH, WINDOW_HEIGHT)),
  ]).then(() => {
    void attempt(() => window().ready());
  });
}
