const THEME_KEY = 'pavolkin.tema';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function readStoredTheme(): string {
  try {
    const stored = globalThis.localStorage?.getItem(THEME_KEY);
    return stored === 'claro' || stored === 'oscuro' ? stored : 'sistema';
  } catch {
    return 'sistema';
  }
}

let themeChoice = readStoredTheme();
const systemDark = globalThis.matchMedia?.(DARK_QUERY);

// Anything that is not a known choice falls to the light look, so a stray value never leaves
// a page half-themed.
function applyTheme(): void {
  const dark = themeChoice === 'oscuro' || (themeChoice === 'sistema' && systemDark?.matches === true);
  globalThis.document?.documentElement?.setAttribute('data-tema', dark ? 'oscuro' : 'claro');
}

systemDark?.addEventListener?.('change', applyTheme);
applyTheme();

export function currentTheme(): string {
  return themeChoice;
}

export function setTheme(choice: string): void {
  themeChoice = choice;
  try {
    globalThis.localStorage?.setItem(THEME_KEY, choice);
  } catch {
    // The look still changes for this page.
  }
  applyTheme();
}
