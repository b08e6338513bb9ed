import '../../shared/styles.css';
import '../../shared/ipc';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Pin } from './Pin';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Pin />
  </StrictMode>,
);
