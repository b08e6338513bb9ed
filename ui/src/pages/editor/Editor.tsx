import { useEffect, useState } from 'react';
import { strictErrorText } from '../../shared/errors';
import { currentWindow, discard_session, get_settings, session_info, useTranslate } from '../../shared/ipc';
import type { SessionInfo, Settings } from '../../shared/types';
import { createCloser, windowTitle } from './cierre';
import { Edicion } from './Edicion';

interface Loaded {
  session: SessionInfo;
  settings: Settings;
}

export function Editor({ sessionId }: { sessionId: string }) {
  const translate = useTranslate();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [close] = useState(() =>
    createCloser(sessionId, { discard: discard_session, destroy: () => currentWindow().destroy() }),
  );

  // Every close request, the window manager's or a newer editor's, is taken over: the session has
  // to be discarded before the window may go.
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    currentWindow()
      .onCloseRequested((request) => {
        request.preventDefault();
        void close();
      })
      .then(
        (unlisten) => {
          if (gone) unlisten();
          else stop = unlisten;
        },
        (failure) => console.error('editor: no se reciben las peticiones de cierre', failure),
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [close]);

  useEffect(() => {
    if (sessionId === '') return;
    let alive = true;
    Promise.all([session_info(sessionId), get_settings()]).then(
      ([session, settings]) => {
        if (alive) setLoaded({ session, settings });
      },
      (failure: unknown) => {
        if (alive) setLoadError(strictErrorText(failure));
      },
    );
    return () => {
      alive = false;
    };
  }, [sessionId]);

  const region = loaded?.session.region;
  const title = region ? windowTitle(region, translate) : null;
  useEffect(() => {
    if (title === null) return;
    currentWindow()
      .setTitle(title)
      .catch((failure) => console.error('editor: no se ha podido poner el título', failure));
  }, [title]);

  const failure = sessionId === '' ? translate('Falta el identificador de sesión') : loadError;
  return (
    <div className="h-screen w-screen bg-[#161618] text-neutral-200">
      {failure !== null ? (
        <div className="flex h-full items-center justify-center p-6 text-center text-[12px] text-red-400">{failure}</div>
      ) : loaded === null ? (
        <div className="flex h-full items-center justify-center text-[13px] text-neutral-500">
          {translate('Preparando la sesión…')}
        </div>
      ) : (
        <Edicion session={loaded.session} saveDirectory={loaded.settings.saveDirectory} onClose={close} />
      )}
    </div>
  );
}
