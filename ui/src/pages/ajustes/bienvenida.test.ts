import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { EN } from '../../shared/i18n-en';
import { ZH } from '../../shared/i18n-zh';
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

// A text missing from a table is shown in Spanish whatever the language, silently; so every text
// the welcome writes straight into a translate call is looked up in both tables.
describe('welcome texts', () => {
  const page = readFileSync(new URL('./Bienvenida.tsx', import.meta.url), 'utf8');
  const written = [...page.matchAll(/\btranslate\(\s*(['"])((?:(?!\1)[^\n])*)\1/g)].map((m) => m[2]);
  const footerTexts = [0, 1, 2, 3].map((step) => welcomeFooter(step).primary);

  it.each([
    ['English', EN],
    ['Chinese', ZH],
  ] as const)('all have a %s entry', (_name, table) => {
    const known = new Set(table.map(([source]) => source));
    // The scan must see the short ones too, such as the summary's "o" before Print Screen.
    expect(written).toEqual(expect.arrayContaining(['o', 'o prueba', 'Capturar una región']));
    const missing = [...written, ...WELCOME_STEPS, ...footerTexts].filter((text) => !known.has(text));
    expect(missing).toEqual([]);
  });
});
