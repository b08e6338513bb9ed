import '../../shared/styles.css';
import '../../shared/ipc';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RecordingBar } from './RecordingBar';

// Always the light look, whatever theme the other pages keep.
document.documentElement.setAttribute('data-tema', 'claro');
document.documentElement.style.colorScheme = 'light';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RecordingBar />
  </StrictMode>,
);
