import { formatBytes } from '../../shared/format';
import type { TranslateParams } from '../../shared/ipc';
import type { CacheStats } from '../../shared/types';

type Translate = (source: string, params?: TranslateParams) => string;

// The word goes through the tables before it fills the placeholder: Chinese puts it next to the
// count, English needs its own plural.
export function cacheHint(stats: CacheStats, translate: Translate): string {
  if (stats.sessions === 0) return translate('vacía');
  return translate('{tam} en {n} {palabra}', {
    tam: formatBytes(stats.bytes),
    n: stats.sessions,
    palabra: translate(stats.sessions === 1 ? 'sesión' : 'sesiones'),
  });
}
