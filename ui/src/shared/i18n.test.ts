import { describe, expect, it } from 'vitest';
import { EN } from './i18n-en';
import { ZH } from './i18n-zh';

const placeholders = (text: string) => (text.match(/\{[^{}]+\}/g) ?? []).sort();
// Spanish texts may quote a Chinese feature name ("AI 整理"); only their lower-case words tell them apart.
const writtenInChinese = (text: string) => /[\u4e00-\u9fff]/.test(text) && !/[a-z]/.test(text);

describe('translation tables', () => {
  it('hold 435 distinct source texts each, in the same order', () => {
    expect(EN).toHaveLength(435);
    expect(ZH).toHaveLength(435);
    expect(ZH.map(([source]) => source)).toEqual(EN.map(([source]) => source));
    expect(new Set(EN.map(([source]) => source)).size).toBe(435);
  });

  it.each([
    ['English', EN],
    ['Chinese', ZH],
  ] as const)('%s keeps every placeholder of its source and leaves nothing empty', (_name, table) => {
    for (const [source, text] of table) {
      expect(placeholders(text), source).toEqual(placeholders(source));
      if (source !== '') expect(text.trim(), source).not.toBe('');
    }
  });

  it('has exactly the four texts with placeholders', () => {
    const withPlaceholders = EN.filter(([source]) => placeholders(source).length > 0).map(([s]) => s);
    expect(withPlaceholders).toEqual(['{count} imágenes', 'Color {color}', '{tam} en {n} {palabra}', 'Paso {n} de {total}']);
  });

  it('maps every Chinese source text to itself in the Chinese table', () => {
    const moved = ZH.filter(([source, text]) => writtenInChinese(source) && text !== source);
    expect(moved).toEqual([]);
  });

  it('keeps the product name in both languages', () => {
    for (const table of [EN, ZH]) {
      for (const [source, text] of table) {
        if (source.includes('Glimmora')) expect(text, source).toContain('Glimmora');
      }
    }
  });
});
