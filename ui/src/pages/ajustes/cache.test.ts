import { describe, expect, it } from 'vitest';
import { setLanguage, translate } from '../../shared/ipc';
import { cacheHint } from './cache';

describe('cacheHint', () => {
  it.each([
    { language: 'es', bytes: 0, sessions: 0, hint: 'vacía' },
    { language: 'es', bytes: 3 * 1024 * 1024, sessions: 2, hint: '3.0 MB en 2 sesiones' },
    { language: 'es', bytes: 1536, sessions: 1, hint: '2 KB en 1 sesión' },
    { language: 'en', bytes: 0, sessions: 0, hint: 'empty' },
    { language: 'en', bytes: 3 * 1024 * 1024, sessions: 2, hint: '3.0 MB across 2 sessions' },
    { language: 'en', bytes: 900, sessions: 1, hint: '900 B across 1 session' },
    { language: 'zh-CN', bytes: 3 * 1024 * 1024, sessions: 2, hint: '2 个会话，共 3.0 MB' },
  ])('$language, $bytes bytes in $sessions → $hint', ({ language, bytes, sessions, hint }) => {
    setLanguage(language);
    expect(cacheHint({ bytes, sessions }, translate)).toBe(hint);
  });
});
