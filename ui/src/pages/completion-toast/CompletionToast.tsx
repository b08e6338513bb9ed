import { Check, CircleAlert, X } from 'lucide-react';
import { useEffect, useRef, useState, type FocusEvent } from 'react';
import { invoke, useTranslate } from '../../shared/ipc';
import { quietly } from '../secuencia';
import type { ToastNotice } from './aviso';
import { createToastTimers } from './temporizador';

export function CompletionToast({
  sequence,
  onScreen,
  notice,
}: {
  sequence: number;
  onScreen: boolean;
  // None: an AI result was saved.
  notice: ToastNotice | null;
}) {
  const translate = useTranslate();
  const [leaving, setLeaving] = useState(false);
  const cardRef = useRef<HTMLDivElement>(null);
  const [timers] = useState(() =>
    createToastTimers({
      setLeaving,
      end: (how, value) =>
        quietly(invoke(how === 'open' ? 'completion_toast_open' : 'completion_toast_dismiss', { sequence: value })),
    }),
  );

  useEffect(() => {
    // Its time counts from when the user can see it.
    if (!onScreen) return;
    // A showing that arrives under a resting pointer gets no pointerenter, so ask the card.
    timers.start(sequence, cardRef.current?.matches(':hover') ?? false);
    return timers.stop;
  }, [sequence, onScreen, timers]);

  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) timers.focusOut();
  };

  return (
    <div
      ref={cardRef}
      className="completion-toast"
      role="status"
      aria-live="polite"
      data-leaving={leaving ? 'true' : 'false'}
      onPointerEnter={timers.pointerEnter}
      onPointerLeave={timers.pointerLeave}
      onFocus={timers.focusIn}
      onBlur={onBlur}
    >
      <button
        type="button"
        className="completion-toast-body"
        aria-label={translate(notice ? 'Abrir carpeta' : 'Ver resultado organizado')}
        title={notice?.detail}
        onClick={timers.bodyClick}
      >
        <span className="completion-toast-icon" data-failed={notice?.failed ? 'true' : 'false'}>
          {notice?.failed ? <CircleAlert size={17} strokeWidth={2.3} /> : <Check size={17} strokeWidth={2.3} />}
        </span>
        <span className="completion-toast-copy">
          <strong>{translate(notice ? notice.title : 'Organización completada')}</strong>
          {/* A path keeps its end (the file's name) in sight when it is too long; the marks keep
              its slashes where they belong in the right-to-left box that cuts it at the start. */}
          <span className={notice ? 'completion-toast-path' : undefined}>
            {notice ? `\u200e${notice.detail}\u200e` : translate('Guardado')}
          </span>
        </span>
        <span className="completion-toast-brand" aria-hidden="true">
          Glimmora
        </span>
      </button>
      <button
        type="button"
        className="completion-toast-close"
        aria-label={translate('Cerrar notificación')}
        onClick={timers.closeClick}
      >
        <X size={13} />
      </button>
    </div>
  );
}
