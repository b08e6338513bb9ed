import { afterEach, describe, expect, it, vi } from 'vitest';
import { installRoot, installShell, installStorage } from '../testing/fakes';
import type { TranslateParams } from './ipc';
import type { Rect, Settings } from './types';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

// The language is read when the module loads, so each case loads a fresh copy.
async function loadIpc(browser: string | undefined, stored: Record<string, string> = {}, brokenStorage = false) {
  vi.resetModules();
  const root = installRoot();
  const storage = installStorage(stored, brokenStorage);
  vi.stubGlobal('navigator', browser === undefined ? {} : { language: browser });
  const ipc = await import('./ipc');
  return { ipc, root, storage };
}

describe('language at load', () => {
  it.each([
    { browser: 'zh-TW', stored: undefined, resolved: 'zh-CN', ajustes: '设置' },
    { browser: 'pt-BR', stored: undefined, resolved: 'en', ajustes: 'Settings' },
    { browser: 'es-MX', stored: undefined, resolved: 'es', ajustes: 'Ajustes' },
    { browser: 'ZH-hans', stored: undefined, resolved: 'zh-CN', ajustes: '设置' },
    { browser: undefined, stored: undefined, resolved: 'en', ajustes: 'Settings' },
    { browser: 'es-ES', stored: 'fr', resolved: 'es', ajustes: 'Ajustes' },
    { browser: 'es-ES', stored: 'sistema', resolved: 'es', ajustes: 'Ajustes' },
    { browser: 'es-ES', stored: 'en', resolved: 'en', ajustes: 'Settings' },
    { browser: 'en-US', stored: 'zh-CN', resolved: 'zh-CN', ajustes: '设置' },
    { browser: 'en-US', stored: 'es', resolved: 'es', ajustes: 'Ajustes' },
  ])('browser $browser, stored $stored → $resolved', async ({ browser, stored, resolved, ajustes }) => {
    const { ipc, root } = await loadIpc(browser, stored === undefined ? {} : { 'pavolkin.idioma': stored });
    expect(ipc.currentLanguage()).toBe(resolved);
    expect(root.getAttribute('lang')).toBe(resolved);
    expect(ipc.translate('Ajustes')).toBe(ajustes);
  });

  it('reads an unknown stored choice back as "sistema"', async () => {
    const { ipc } = await loadIpc('en-GB', { 'pavolkin.idioma': 'fr' });
    expect(ipc.currentLanguageChoice()).toBe('sistema');
  });

  it('follows the browser when storage cannot be read', async () => {
    const { ipc } = await loadIpc('zh-CN', {}, true);
    expect(ipc.currentLanguage()).toBe('zh-CN');
  });
});

describe('setLanguage', () => {
  it('takes an unknown choice as the language itself, showing English texts', async () => {
    const { ipc, root, storage } = await loadIpc('es-ES');
    ipc.setLanguage('fr');
    expect(ipc.currentLanguage()).toBe('fr');
    expect(root.getAttribute('lang')).toBe('fr');
    expect(storage.values.get('pavolkin.idioma')).toBe('fr');
    expect(ipc.translate('Salir')).toBe('Quit');
  });

  it('resolves "sistema" through the browser and stores the choice unchanged', async () => {
    const { ipc, root, storage } = await loadIpc('zh-SG', { 'pavolkin.idioma': 'en' });
    ipc.setLanguage('sistema');
    expect(ipc.currentLanguage()).toBe('zh-CN');
    expect(root.getAttribute('lang')).toBe('zh-CN');
    expect(storage.values.get('pavolkin.idioma')).toBe('sistema');
  });

  it('notifies listeners synchronously until they unsubscribe', async () => {
    const { ipc } = await loadIpc('es-ES');
    const seen: string[] = [];
    const stop = ipc.subscribeLanguage(() => seen.push(ipc.currentLanguage()));
    ipc.setLanguage('en');
    expect(seen).toEqual(['en']);
    stop();
    ipc.setLanguage('zh-CN');
    expect(seen).toEqual(['en']);
  });

  it('still switches the page when storage refuses the write', async () => {
    const { ipc, root } = await loadIpc('es-ES', {}, true);
    ipc.setLanguage('zh-CN');
    expect(ipc.currentLanguage()).toBe('zh-CN');
    expect(root.getAttribute('lang')).toBe('zh-CN');
  });
});

describe('translate', () => {
  it.each([
    { language: 'es', palabra: 'sesiones', expected: '3 MB en 2 sesiones' },
    { language: 'en', palabra: 'sessions', expected: '3 MB across 2 sessions' },
    { language: 'zh-CN', palabra: '会话', expected: '2 个会话，共 3 MB' },
  ])('fills "{tam} en {n} {palabra}" in $language', async ({ language, palabra, expected }) => {
    const { ipc } = await loadIpc('es-ES');
    ipc.setLanguage(language);
    expect(ipc.translate('{tam} en {n} {palabra}', { tam: '3 MB', n: 2, palabra })).toBe(expected);
  });

  it.each<{ language: string; source: string; params: TranslateParams | undefined; expected: string }>([
    { language: 'es', source: 'Paso {n} de {total}', params: { n: 2 }, expected: 'Paso 2 de {total}' },
    { language: 'en', source: 'Paso {n} de {total}', params: { n: 2 }, expected: 'Step 2 of {total}' },
    { language: 'en', source: 'Color {color}', params: { color: '#fff', extra: 1 }, expected: 'Color: #fff' },
    { language: 'en', source: 'Color {color}', params: { color: '$& $1' }, expected: 'Color: $& $1' },
    { language: 'zh-CN', source: '{count} imágenes', params: { count: 4 }, expected: '已选 4 张' },
    { language: 'en', source: 'Color {color}', params: undefined, expected: 'Color: {color}' },
  ])('$language: $source with $params', async ({ language, source, params, expected }) => {
    const { ipc } = await loadIpc('es-ES');
    ipc.setLanguage(language);
    expect(ipc.translate(source, params)).toBe(expected);
  });

  it.each(['es', 'en', 'zh-CN', 'fr'])('shows an unknown text unchanged in %s, filling every occurrence', async (language) => {
    const { ipc } = await loadIpc('es-ES');
    ipc.setLanguage(language);
    expect(ipc.translate('sin entrada {x} y {x}', { x: 7 })).toBe('sin entrada 7 y 7');
  });

  it('shows a Chinese source text as it is in Spanish and translated in English', async () => {
    const { ipc } = await loadIpc('es-ES');
    expect(ipc.translate('软件与风格已是最新')).toBe('软件与风格已是最新');
    ipc.setLanguage('en');
    expect(ipc.translate('软件与风格已是最新')).toBe('Software and styles are up to date');
    ipc.setLanguage('zh-CN');
    expect(ipc.translate('软件与风格已是最新')).toBe('软件与风格已是最新');
  });
});

describe('command wrappers', () => {
  const region: Rect = { x: 1, y: 2, width: 30, height: 40 };
  const box = { kind: 'box', x1: 0, y1: 0, x2: 0.5, y2: 0.5 };
  const settings = { captureShortcut: 'CmdOrCtrl+Shift+2' } as Settings;

  it.each([
    ['set_settings without retry', (i: Ipc) => i.set_settings(settings), 'set_settings', { settings }],
    ['set_settings with retry false', (i: Ipc) => i.set_settings(settings, false), 'set_settings', { settings }],
    ['set_settings with retry', (i: Ipc) => i.set_settings(settings, true), 'set_settings', { settings, retryShortcuts: true }],
    ['pick_save_file without folder', (i: Ipc) => i.pick_save_file('png'), 'pick_save_file', { extension: 'png', directory: null }],
    ['pick_save_file with folder', (i: Ipc) => i.pick_save_file('jpg', '/home/u'), 'pick_save_file', { extension: 'jpg', directory: '/home/u' }],
    ['pick_directory without folder', (i: Ipc) => i.pick_directory(), 'pick_directory', { directory: null }],
    ['pick_directory with folder', (i: Ipc) => i.pick_directory('/home/u'), 'pick_directory', { directory: '/home/u' }],
    ['capture_still default annotations', (i: Ipc) => i.capture_still(region, 'copy'), 'capture_still', { region, action: 'copy', annotations: [] }],
    ['capture_still with annotations', (i: Ipc) => i.capture_still(region, 'pin', [box]), 'capture_still', { region, action: 'pin', annotations: [box] }],
    ['collection_done without region', (i: Ipc) => i.collection_done(null), 'collection_done', { region: null, annotations: [] }],
    ['submit_ai_task', (i: Ipc) => i.submit_ai_task(region, [box], 9), 'submit_ai_task', { region, annotations: [box], generation: 9 }],
    ['overlay_listo', (i: Ipc) => i.overlay_listo(1, 5), 'overlay_listo', { monitorId: 1, generation: 5 }],
    ['cancel_capture by the user', (i: Ipc) => i.cancel_capture(), 'cancel_capture', {}],
    ['cancel_capture of one capture', (i: Ipc) => i.cancel_capture(4), 'cancel_capture', { generation: 4 }],
    ['crono_marca', (i: Ipc) => i.crono_marca('pintado'), 'crono_marca', { etapa: 'pintado' }],
    ['recording_start', (i: Ipc) => i.recording_start('r1', true, false), 'recording_start', { id: 'r1', systemAudio: true, microphone: false }],
    ['set_settings_material', (i: Ipc) => i.set_settings_material(true, false), 'set_settings_material', { enabled: true, dark: false }],
    ['session_info', (i: Ipc) => i.session_info('s-1'), 'session_info', { sessionId: 's-1' }],
    ['resize_tray_menu', (i: Ipc) => i.resize_tray_menu(212), 'resize_tray_menu', { height: 212 }],
    ['quit_app sends an empty object', (i: Ipc) => i.quit_app(), 'quit_app', {}],
    ['auth_session', (i: Ipc) => i.auth_session(), 'auth_session', {}],
    ['auth_sign_in', (i: Ipc) => i.auth_sign_in('ana@example.com', ' pw '), 'auth_sign_in', { email: 'ana@example.com', password: ' pw ' }],
    ['auth_sign_up', (i: Ipc) => i.auth_sign_up('ana@example.com', 'pw'), 'auth_sign_up', { email: 'ana@example.com', password: 'pw' }],
    ['auth_verify_signup', (i: Ipc) => i.auth_verify_signup('ana@example.com', '012345'), 'auth_verify_signup', { email: 'ana@example.com', code: '012345' }],
    ['auth_resend_signup', (i: Ipc) => i.auth_resend_signup('ana@example.com'), 'auth_resend_signup', { email: 'ana@example.com' }],
    ['auth_send_recovery', (i: Ipc) => i.auth_send_recovery('ana@example.com'), 'auth_send_recovery', { email: 'ana@example.com' }],
    ['auth_verify_recovery', (i: Ipc) => i.auth_verify_recovery('ana@example.com', '999999'), 'auth_verify_recovery', { email: 'ana@example.com', code: '999999' }],
    ['auth_reset_password', (i: Ipc) => i.auth_reset_password('nueva-clave'), 'auth_reset_password', { password: 'nueva-clave' }],
    ['auth_cancel_flow', (i: Ipc) => i.auth_cancel_flow(), 'auth_cancel_flow', {}],
    ['auth_sign_out', (i: Ipc) => i.auth_sign_out(), 'auth_sign_out', {}],
    ['account_credits', (i: Ipc) => i.account_credits(), 'account_credits', {}],
    ['open_credit_checkout', (i: Ipc) => i.open_credit_checkout(500), 'open_credit_checkout', { quantity: 500 }],
    ['update_status', (i: Ipc) => i.update_status(), 'update_status', {}],
    ['check_updates', (i: Ipc) => i.check_updates(), 'check_updates', {}],
    ['restart_to_update', (i: Ipc) => i.restart_to_update(), 'restart_to_update', {}],
  ] as const)('%s', async (_name, run, cmd, args) => {
    const calls = installShell();
    const ipc = await import('./ipc');
    await run(ipc);
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe(cmd);
    expect(calls[0].args).toStrictEqual(args);
  });

  it('hands the answer and the rejection through unchanged', async () => {
    const png = new ArrayBuffer(8);
    installShell((cmd) => (cmd === 'freeze_png' ? Promise.resolve(png) : Promise.reject('sin captura congelada')));
    const ipc = await import('./ipc');
    await expect(ipc.freeze_png(0)).resolves.toBe(png);
    await expect(ipc.get_settings()).rejects.toBe('sin captura congelada');
  });

  it.each([
    ['overlay_listo', (i: Ipc) => i.overlay_listo(0, 1)],
    ['crono_marca', (i: Ipc) => i.crono_marca('x')],
  ] as const)('%s swallows a rejection', async (_name, run) => {
    installShell(() => Promise.reject('missing key'));
    const ipc = await import('./ipc');
    await expect(run(ipc)).resolves.toBeUndefined();
  });

  it('hands the update-status payload alone to the handler, and the stop back', async () => {
    installShell();
    const stop = () => {};
    const subscribed: string[] = [];
    globalThis.__GLIMMORA__!.listen = (event, handler) => {
      subscribed.push(event);
      handler({ event, payload: { phase: 'ready', message: 'm', version: '1.0.0' } });
      return Promise.resolve(stop);
    };
    const ipc = await import('./ipc');
    const payloads: unknown[] = [];
    await expect(ipc.listen_update_status((p) => payloads.push(p))).resolves.toBe(stop);
    expect(subscribed).toEqual(['glimmora://update-status']);
    expect(payloads).toEqual([{ phase: 'ready', message: 'm', version: '1.0.0' }]);
  });

  it('says by name that the program API is missing', async () => {
    vi.stubGlobal('__GLIMMORA__', undefined);
    const ipc = await import('./ipc');
    expect(() => ipc.get_settings()).toThrow(/__GLIMMORA__/);
  });
});

type Ipc = typeof import('./ipc');
