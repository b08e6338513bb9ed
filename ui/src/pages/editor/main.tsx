import '../../shared/styles.css';
import '../../shared/ipc';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { sessionParam } from './cierre';
import { Editor } from './Editor';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Editor sessionId={sessionParam(window.location.search)} />
  </StrictMode>,
);
