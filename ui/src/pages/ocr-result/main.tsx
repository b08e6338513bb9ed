import '../../shared/styles.css';
import '../../shared/ipc';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { OcrResult } from './OcrResult';

// Always the light look, whatever theme the other pages keep.
document.documentElement.setAttribute('data-tema', 'claro');

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <OcrResult />
  </StrictMode>,
);
