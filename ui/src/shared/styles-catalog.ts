import { invoke } from './shell';

// The style catalog is read, synchronised and chosen by its own commands; each wrapper hands the
// command's answer or failure through unchanged.

export interface Style {
  id: string;
  revision?: number;
  name: Record<string, string>;
  single_profile?: string;
  multi_profile?: string;
  default_ratio?: string;
}

export interface Catalog {
  version: number;
  styles: Style[];
  client_version?: string;
}

export const BUILTIN_STYLE: Style = {
  id: 'minimal',
  revision: 1,
  name: { 'zh-CN': '极简', en: 'Minimal', es: 'Minimalista' },
  single_profile: 'single_minimal_v1',
  multi_profile: 'multi_minimal_v1',
  default_ratio: 'auto',
};

export const BUILTIN_CATALOG: Catalog = { version: 0, styles: [BUILTIN_STYLE] };

export const STYLES_CHANGED_EVENT = 'glimmora://styles-changed';
export const STYLE_SELECTED_EVENT = 'glimmora://style-selected';

export const style_catalog = () => invoke<Catalog>('style_catalog', {});
export const sync_styles = () => invoke<Catalog>('sync_styles', {});
export const select_style = (id: string) => invoke<string>('select_style', { id });

export function styleName(style: Style, language: string): string {
  return style.name[language] ?? style.name.en ?? Object.values(style.name)[0] ?? style.id;
}

export function selectedStyle(catalog: Catalog, id: string): Style {
  return catalog.styles.find((s) => s.id === id) ?? BUILTIN_STYLE;
}

export function isCatalog(value: unknown): value is Catalog {
  return !!value && typeof value === 'object' && Array.isArray((value as Catalog).styles);
}

export const OUTPUT_RATIOS = ['auto', '1:1', '3:4', '4:3', '9:16', '16:9'] as const;

export function isOutputRatio(value: unknown): value is string {
  return typeof value === 'string' && (OUTPUT_RATIOS as readonly string[]).includes(value);
}
