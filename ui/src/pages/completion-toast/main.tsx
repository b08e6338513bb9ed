import './completion-toast.css';
import '../../shared/ipc';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { useSecuencia } from '../useSecuencia';
import { readNotice } from './aviso';
import { CompletionToast } from './CompletionToast';

const COMPLETION_TOAST_EVENT = 'glimmora://completion-toast';

const COMMANDS = {
  event: COMPLETION_TOAST_EVENT,
  ready: 'completion_toast_ready',
  present: 'completion_toast_present',
  details: 'completion_toast_notice',
};

function CompletionToastPage() {
  const { sequence, presented, details } = useSecuencia(COMMANDS);
  return sequence === 0 ? null : (
    <CompletionToast sequence={sequence} onScreen={presented === sequence} notice={readNotice(details)} />
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <CompletionToastPage />
  </StrictMode>,
);
