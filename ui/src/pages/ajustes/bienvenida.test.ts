import { describe, expect, it } from 'vitest';
import { WELCOME_STEPS, welcomeFooter } from './bienvenida';

describe('welcome footer', () => {
  it.each([
    [0, 'Empezar', false, ['actual', 'pendiente', 'pendiente', 'pendiente']],
    [1, 'Siguiente', true, ['pasado', 'actual', 'pendiente', 'pendiente']],
    [2, 'Siguiente', true, ['pasado', 'pasado', 'actual', 'pendiente']],
    [3, 'Todo listo', true, ['pasado', 'pasado', 'pasado', 'actual']],
  ] as const)('step %i: "%s", back %s', (step, primary, back, dots) => {
    const footer = welcomeFooter(step);
    expect(footer.primary).toBe(primary);
    expect(footer.back).toBe(back);
    expect(footer.dots).toEqual(dots);
    expect([footer.n, footer.total]).toEqual([step + 1, WELCOME_STEPS.length]);
    expect(footer.last).toBe(step === WELCOME_STEPS.length - 1);
  });

  it.each([
    [-1, 1],
    [9, 4],
  ])('a step outside the screens (%i) is held to screen %i', (step, n) => {
    expect(welcomeFooter(step).n).toBe(n);
  });
});
