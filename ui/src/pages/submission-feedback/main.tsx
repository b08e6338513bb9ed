import './submission-feedback.css';
import '../../shared/ipc';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { useSecuencia } from '../useSecuencia';
import { SubmissionFeedback } from './SubmissionFeedback';

const SUBMISSION_FEEDBACK_EVENT = 'glimmora://submission-feedback';

const COMMANDS = {
  event: SUBMISSION_FEEDBACK_EVENT,
  ready: 'submission_feedback_ready',
  present: 'submission_feedback_present',
};

function SubmissionFeedbackPage() {
  const { sequence } = useSecuencia(COMMANDS);
  // A fresh element per showing restarts the flash and the tick from their first frame.
  return sequence === 0 ? null : <SubmissionFeedback key={sequence} sequence={sequence} />;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <SubmissionFeedbackPage />
  </StrictMode>,
);
