import { describe, expect, it } from 'vitest';
import { EN } from '../../../shared/i18n-en';
import { ZH } from '../../../shared/i18n-zh';
import { AUTH_ERROR_FALLBACK, AUTH_ERROR_TEXTS, authErrorText, CHECKOUT_FAILED } from './errors';
import { PASSWORD_UPDATED, PASSWORD_UPDATED_SESSIONS_KEPT, PASSWORDS_DIFFER } from './form';

describe('account texts', () => {
  it('has an English and a Chinese text for every message the tab composes', () => {
    const english = new Map(EN);
    const chinese = new Map(ZH);
    const texts = [
      ...Object.values(AUTH_ERROR_TEXTS),
      AUTH_ERROR_FALLBACK,
      CHECKOUT_FAILED,
      PASSWORDS_DIFFER,
      PASSWORD_UPDATED,
      PASSWORD_UPDATED_SESSIONS_KEPT,
    ];
    for (const text of texts) {
      expect(english.has(text), text).toBe(true);
      expect(chinese.has(text), text).toBe(true);
    }
    expect(english.get(AUTH_ERROR_TEXTS.auth_unconfigured)).toBe('Sign-in is not configured in this build');
    expect(chinese.get(AUTH_ERROR_TEXTS.auth_unconfigured)).toBe('此版本未配置登录服务');
  });

  it.each([
    ['auth_rate_limit', 'Espera un momento antes de volver a intentarlo'],
    ['AUTH_EMAIL', AUTH_ERROR_FALLBACK],
    ['toString', AUTH_ERROR_FALLBACK],
    ['请先在设置的账户页登录，再使用 AI 整理', AUTH_ERROR_FALLBACK],
    [null, AUTH_ERROR_FALLBACK],
  ])('looks up %j', (failure, text) => {
    expect(authErrorText(failure)).toBe(text);
  });
});
