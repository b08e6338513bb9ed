import '../../shared/styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Cuenta } from './Cuenta';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Cuenta />
  </StrictMode>,
);
