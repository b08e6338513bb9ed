import { useEffect } from 'react';
import { invoke, useTranslate } from '../../shared/ipc';
import { quietly } from '../secuencia';
import { dismissAfterFlash } from './descarte';

export function SubmissionFeedback({ sequence }: { sequence: number }) {
  const translate = useTranslate();

  useEffect(
    () => dismissAfterFlash(sequence, (value) => quietly(invoke('submission_feedback_dismiss', { sequence: value }))),
    [sequence],
  );

  return (
    <div className="submission-feedback" role="status" aria-live="polite">
      <svg className="submission-feedback-check" viewBox="0 0 48 48" fill="none" aria-hidden="true">
        <path d="M11 24.5 20 33 38 15" pathLength={1} />
      </svg>
      <span>{translate('Empezar a organizar')}</span>
    </div>
  );
}
