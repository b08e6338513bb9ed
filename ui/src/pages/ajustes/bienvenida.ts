import type { ShortcutStatus } from '../../shared/types';

// Step keys name the progress dots; they are never shown as headings.
export const WELCOME_STEPS = ['Hola', 'Estilo', 'Impr Pant', 'Listo'] as const;

export const SHORTCUT_SUGGESTIONS = ['CmdOrCtrl+Shift+Digit2', 'CmdOrCtrl+Alt+KeyA', 'Alt+KeyX'] as const;

// Assumed registered until the core says otherwise, so no warning flashes before the answer.
export const INITIAL_SHORTCUT_STATUS: ShortcutStatus = { capture: true, printScreen: false, winShiftS: false };

export type DotState = 'actual' | 'pasado' | 'pendiente';

export interface WelcomeFooter {
  dots: DotState[];
  /** 1-based, for "Paso {n} de {total}" */
  n: number;
  total: number;
  back: boolean;
  primary: 'Empezar' | 'Siguiente' | 'Todo listo';
  last: boolean;
}

export function welcomeFooter(step: number, total: number = WELCOME_STEPS.length): WelcomeFooter {
  const current = Math.min(Math.max(Math.trunc(step), 0), Math.max(total - 1, 0));
  const last = current === total - 1;
  return {
    dots: Array.from({ length: total }, (_, i) => (i === current ? 'actual' : i < current ? 'pasado' : 'pendiente')),
    n: current + 1,
    total,
    back: current > 0,
    primary: last ? 'Todo listo' : current === 0 ? 'Empezar' : 'Siguiente',
    last,
  };
}
