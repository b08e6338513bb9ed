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
