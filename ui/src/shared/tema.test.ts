import { afterEach, describe, expect, it, vi } from 'vitest';
import { installColorScheme, installRoot, installStorage } from '../testing/fakes';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

async function loadTema(systemDark: boolean, stored: string | undefined, brokenStorage = false) {
  vi.resetModules();
  const root = installRoot();
  const storage = installStorage(stored === undefined ? {} : { 'pavolkin.tema': stored }, brokenStorage);
  const media = installColorScheme(systemDark);
  const tema = await import('./tema');
  return { tema, root, storage, media };
}

describe('theme at load', () => {
  it.each([
    { stored: undefined, systemDark: true, choice: 'sistema', look: 'oscuro' },
    { stored: undefined, systemDark: false, choice: 'sistema', look: 'claro' },
    { stored: 'claro', systemDark: true, choice: 'claro', look: 'claro' },
    { stored: 'oscuro', systemDark: false, choice: 'oscuro', look: 'oscuro' },
    { stored: 'azul', systemDark: true, choice: 'sistema', look: 'oscuro' },
  ])('stored $stored, system dark $systemDark → $look', async ({ stored, systemDark, choice, look }) => {
    const { tema, root } = await loadTema(systemDark, stored);
    expect(tema.currentTheme()).toBe(choice);
    expect(root.getAttribute('data-tema')).toBe(look);
  });

  it('follows the system when storage cannot be read', async () => {
    const { root } = await loadTema(true, 'claro', true);
    expect(root.getAttribute('data-tema')).toBe('oscuro');
  });
});

describe('setTheme', () => {
  it('gives the light look for an unknown choice, even on a dark system', async () => {
    const { tema, root, storage } = await loadTema(true, undefined);
    tema.setTheme('azul');
    expect(root.getAttribute('data-tema')).toBe('claro');
    expect(storage.values.get('pavolkin.tema')).toBe('azul');
  });

  it('follows system changes only while the choice is "sistema"', async () => {
    const { tema, root, media } = await loadTema(false, undefined);
    media.change(true);
    expect(root.getAttribute('data-tema')).toBe('oscuro');
    tema.setTheme('claro');
    media.change(true);
    expect(root.getAttribute('data-tema')).toBe('claro');
    tema.setTheme('sistema');
    expect(root.getAttribute('data-tema')).toBe('oscuro');
  });

  it('still applies when storage refuses the write', async () => {
    const { tema, root } = await loadTema(false, undefined, true);
    tema.setTheme('oscuro');
    expect(root.getAttribute('data-tema')).toBe('oscuro');
  });
});
