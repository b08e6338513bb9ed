import { afterEach, describe, expect, it } from 'vitest';
import { type Deferred, deferred } from '../../shared/deferred';
import { setLanguage, translate } from '../../shared/ipc';
import type { UpdateStatus } from '../../shared/types';
import { createUpdatePanel, type PanelView, panelView, type UpdateCore, type UpdatePanel } from './actualizacion';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => setLanguage('es'));

const status = (phase: string, message: string, version = ''): UpdateStatus => ({ phase, message, version });
const READY = status('ready', '更新已准备好，重启软件后应用', '0.2.30');

// A core whose every answer the case settles when it likes; `log` keeps the order of the calls.
function fakeCore() {
  const log: string[] = [];
  const subscription = deferred<() => void>();
  const pending: Record<string, Deferred<unknown>[]> = {
    update_status: [],
    check_updates: [],
    restart_to_update: [],
    sync_styles: [],
  };
  let handler: ((payload: unknown) => void) | undefined;
  const command = (name: string) => () => {
    log.push(name);
    const answer = deferred<unknown>();
    pending[name].push(answer);
    return answer.promise;
  };
  const core: UpdateCore = {
    listen: (h) => {
      log.push('listen');
      handler = h;
      return subscription.promise;
    },
    updateStatus: command('update_status'),
    checkUpdates: command('check_updates'),
    restartToUpdate: command('restart_to_update'),
    syncStyles: command('sync_styles'),
  };
  return {
    core,
    log,
    subscription,
    /** the answer of the latest call of `name` */
    last: (name: string) => pending[name].at(-1) as Deferred<unknown>,
    event: (payload: unknown) => handler?.(payload),
    stop: () => void log.push('unlisten'),
  };
}

// A panel mounted on a fresh core whose subscription already stands.
async function mounted() {
  const f = fakeCore();
  const panel = createUpdatePanel(f.core, translate);
  const unmount = panel.mount();
  f.subscription.resolve(f.stop);
  await flush();
  return { ...f, panel, unmount };
}

const view = (panel: UpdatePanel): PanelView => panelView(panel.state().status, translate);

describe('what the panel shows for each status', () => {
  it.each<{ name: string; language: string; status: UpdateStatus; expected: PanelView }>([
    {
      name: 'idle before the core answers',
      language: 'es',
      status: status('idle', ''),
      expected: { checkEnabled: true, restartShown: false, statusLine: null },
    },
    {
      name: 'the core has set nothing yet',
      language: 'es',
      status: status('', ''),
      expected: { checkEnabled: true, restartShown: false, statusLine: null },
    },
    {
      name: 'checking, the core text',
      language: 'es',
      status: status('checking', '正在同步风格并检查软件更新'),
      expected: { checkEnabled: false, restartShown: false, statusLine: { text: '正在同步风格并检查软件更新', error: false } },
    },
    {
      name: 'current',
      language: 'es',
      status: status('current', '软件与风格已是最新'),
      expected: { checkEnabled: true, restartShown: false, statusLine: { text: '软件与风格已是最新', error: false } },
    },
    {
      name: 'downloading, with the version',
      language: 'es',
      status: status('downloading', '正在下载并验证软件更新', '0.2.30'),
      expected: { checkEnabled: false, restartShown: false, statusLine: { text: '正在下载并验证软件更新 · 0.2.30', error: false } },
    },
    {
      name: 'ready, with the version and the restart button',
      language: 'es',
      status: READY,
      expected: { checkEnabled: true, restartShown: true, statusLine: { text: '更新已准备好，重启软件后应用 · 0.2.30', error: false } },
    },
    {
      name: 'installing',
      language: 'es',
      status: status('installing', '正在应用已准备的软件更新', '0.2.30'),
      expected: { checkEnabled: false, restartShown: false, statusLine: { text: '正在应用已准备的软件更新 · 0.2.30', error: false } },
    },
    {
      name: 'error: up to date but the styles failed, in red',
      language: 'es',
      status: status('error', '软件已是最新；风格同步失败，保留已有风格'),
      expected: { checkEnabled: true, restartShown: false, statusLine: { text: '软件已是最新；风格同步失败，保留已有风格', error: true } },
    },
    {
      name: 'ready in English',
      language: 'en',
      status: READY,
      expected: {
        checkEnabled: true,
        restartShown: true,
        statusLine: { text: 'Update ready. It will apply when you restart the app · 0.2.30', error: false },
      },
    },
    {
      name: 'a core text without a row stays Chinese in English',
      language: 'en',
      status: status('error', '无法检查软件更新，现有功能仍可使用'),
      expected: { checkEnabled: true, restartShown: false, statusLine: { text: '无法检查软件更新，现有功能仍可使用', error: true } },
    },
    {
      name: 'an unknown phase is neither busy nor ready',
      language: 'es',
      status: status('paused', 'x'),
      expected: { checkEnabled: true, restartShown: false, statusLine: { text: 'x', error: false } },
    },
  ])('$name', ({ language, status: shown, expected }) => {
    setLanguage(language);
    expect(panelView(shown, translate)).toEqual(expected);
  });
});

describe('mount', () => {
  it('asks for the status only once the subscription stands, and shows the answer', async () => {
    const f = fakeCore();
    const panel = createUpdatePanel(f.core, translate);
    panel.mount();
    await flush();
    expect(f.log).toEqual(['listen']);
    f.subscription.resolve(f.stop);
    await flush();
    expect(f.log).toEqual(['listen', 'update_status']);
    f.last('update_status').resolve(READY);
    await flush();
    expect(panel.state().status).toEqual(READY);
    expect(view(panel).restartShown).toBe(true);
  });

  it('keeps an event that arrives before the answer, dropping the older answer', async () => {
    const f = await mounted();
    f.event(status('downloading', '正在下载并验证软件更新', '0.2.30'));
    f.last('update_status').resolve(status('checking', '正在同步风格并检查软件更新'));
    await flush();
    expect(f.panel.state().status).toEqual(status('downloading', '正在下载并验证软件更新', '0.2.30'));
  });

  it('takes every event after the answer, last one wins', async () => {
    const f = await mounted();
    f.last('update_status').resolve(status('checking', '正在同步风格并检查软件更新'));
    await flush();
    f.event(status('downloading', '正在下载并验证软件更新', '0.2.30'));
    f.event(READY);
    expect(f.panel.state().status).toEqual(READY);
  });

  it('shows nothing but an enabled check button when the core has set no status yet', async () => {
    const f = await mounted();
    f.last('update_status').resolve(status('', ''));
    await flush();
    expect(view(f.panel)).toEqual({ checkEnabled: true, restartShown: false, statusLine: null });
  });

  it('stays idle when the query fails or answers nothing usable, until an event arrives', async () => {
    const answers: ((d: Deferred<unknown>) => void)[] = [
      (d) => d.reject('sin estado'),
      (d) => d.resolve(null),
      (d) => d.resolve({ phase: 'ready' }),
    ];
    for (const settle of answers) {
      const f = await mounted();
      settle(f.last('update_status'));
      await flush();
      expect(f.panel.state().status.phase).toBe('idle');
      f.event(READY);
      expect(f.panel.state().status).toEqual(READY);
    }
  });

  it('sends no query when the subscription fails, but still follows its own commands', async () => {
    const f = fakeCore();
    const panel = createUpdatePanel(f.core, translate);
    panel.mount();
    f.subscription.reject('listen refused');
    await flush();
    expect(f.log).toEqual(['listen']);
    panel.check();
    f.last('check_updates').resolve(READY);
    await flush();
    expect(panel.state().status).toEqual(READY);
  });

  it('after unmount drops the subscription and every late answer and event', async () => {
    const f = await mounted();
    f.unmount();
    expect(f.log).toContain('unlisten');
    f.last('update_status').resolve(READY);
    f.event(status('current', '软件与风格已是最新'));
    await flush();
    expect(f.panel.state().status.phase).toBe('idle');
  });

  it('drops a subscription that stands only after the unmount, without asking', async () => {
    const f = fakeCore();
    const panel = createUpdatePanel(f.core, translate);
    const unmount = panel.mount();
    unmount();
    f.subscription.resolve(f.stop);
    await flush();
    expect(f.log).toEqual(['listen', 'unlisten']);
  });

  it('ignores a failure to drop the subscription', async () => {
    const f = fakeCore();
    const panel = createUpdatePanel(f.core, translate);
    const unmount = panel.mount();
    f.subscription.resolve(() => {
      throw new Error('unlisten failed');
    });
    await flush();
    expect(() => unmount()).not.toThrow();
    expect(panel.state().unmounted).toBe(true);
  });
});

describe('a click on "检查更新"', () => {
  it.each<{ name: string; settle: (d: Deferred<unknown>) => void; shown: UpdateStatus; checkEnabled: boolean }>([
    {
      name: 'an answer with a phase replaces the local status',
      settle: (d) => d.resolve(READY),
      shown: READY,
      checkEnabled: true,
    },
    {
      name: 'an answer without a phase keeps "正在检查更新" and the button disabled',
      settle: (d) => d.resolve({ phase: '', message: '', version: '' }),
      shown: status('checking', '正在检查更新'),
      checkEnabled: false,
    },
    {
      name: 'no answer at all counts as one without a phase',
      settle: (d) => d.resolve(null),
      shown: status('checking', '正在检查更新'),
      checkEnabled: false,
    },
    {
      name: 'a failure shows the panel text and enables the button again',
      settle: (d) => d.reject('无法检查软件更新'),
      shown: status('error', '检查更新失败，请稍后重试'),
      checkEnabled: true,
    },
  ])('$name', async ({ settle, shown, checkEnabled }) => {
    const f = await mounted();
    f.last('update_status').resolve(READY);
    await flush();
    f.panel.check();
    // Disabled at once, before the core has answered.
    expect(f.panel.state().status).toEqual(status('checking', '正在检查更新'));
    expect(view(f.panel).checkEnabled).toBe(false);
    settle(f.last('check_updates'));
    await flush();
    expect(f.panel.state().status).toEqual(shown);
    expect(view(f.panel).checkEnabled).toBe(checkEnabled);
  });

  it('sends nothing while the status is busy', async () => {
    const f = await mounted();
    f.event(status('downloading', '正在下载并验证软件更新', '0.2.30'));
    f.panel.check();
    expect(f.log.filter((c) => c === 'check_updates')).toEqual([]);
  });

  it("keeps the check's own statuses that arrive before its answer, down to the last one", async () => {
    const f = await mounted();
    f.panel.check();
    f.event(status('checking', '正在同步风格并检查软件更新'));
    f.event(status('error', '无法检查软件更新'));
    f.last('check_updates').resolve(status('checking', '正在同步风格并检查软件更新'));
    await flush();
    expect(f.panel.state().status).toEqual(status('error', '无法检查软件更新'));
    expect(view(f.panel).checkEnabled).toBe(true);
    // The next click's answer counts again until an event of its own arrives.
    f.panel.check();
    f.last('check_updates').resolve(READY);
    await flush();
    expect(f.panel.state().status).toEqual(READY);
  });
});

describe('a click on "重启并更新"', () => {
  it('a refusal shows the red panel text with the version clicked, and hides the button', async () => {
    const f = await mounted();
    f.event(READY);
    f.panel.restart();
    // A newer release prepared while the request travels must not rename the one clicked.
    f.event(status('ready', '更新已准备好，重启软件后应用', '0.2.31'));
    f.last('restart_to_update').reject('软件更新安装失败，保留原版本');
    await flush();
    expect(f.panel.state().status).toEqual(status('error', '请先完成当前截图、录屏或AI任务，再重启更新', '0.2.30'));
    expect(view(f.panel)).toEqual({
      checkEnabled: true,
      restartShown: false,
      statusLine: { text: '请先完成当前截图、录屏或AI任务，再重启更新 · 0.2.30', error: true },
    });
    f.event(READY);
    expect(f.panel.state().status).toEqual(READY);
  });

  it('a success changes nothing, and each click sends its own request', async () => {
    const f = await mounted();
    f.event(READY);
    f.panel.restart();
    f.panel.restart();
    expect(f.log.filter((c) => c === 'restart_to_update')).toHaveLength(2);
    f.last('restart_to_update').resolve(null);
    await flush();
    expect(f.panel.state().status).toEqual(READY);
  });
});

describe('a remount', () => {
  it('replaces a failure text the panel made with the core status', async () => {
    const f = await mounted();
    f.event(READY);
    f.panel.restart();
    f.last('restart_to_update').reject('busy');
    await flush();
    expect(f.panel.state().status.phase).toBe('error');
    f.unmount();

    // Returning to the tab mounts a new panel; the core still holds "ready".
    const again = fakeCore();
    const panel = createUpdatePanel(again.core, translate);
    expect(panel.state().status.phase).toBe('idle');
    panel.mount();
    again.subscription.resolve(again.stop);
    await flush();
    again.last('update_status').resolve(READY);
    await flush();
    expect(panel.state().status).toEqual(READY);
  });

  it('of the same panel starts afresh and ignores what the earlier mount still receives', async () => {
    const f = await mounted();
    f.panel.check();
    f.unmount();
    f.panel.mount();
    expect(f.panel.state().status.phase).toBe('idle');
    await flush();
    expect(f.log.filter((c) => c === 'update_status')).toHaveLength(2);
    // The second mount's query answers; then the first mount's check fails late.
    f.last('update_status').resolve(READY);
    await flush();
    f.last('check_updates').reject('late');
    await flush();
    expect(f.panel.state().status).toEqual(READY);
    expect(f.panel.state().unmounted).toBe(false);
  });
});

describe('a click on "更新风格"', () => {
  it.each<{ name: string; language: string; settle: (d: Deferred<unknown>) => void; note: string }>([
    { name: 'success in English', language: 'en', settle: (d) => d.resolve({ version: 7, styles: [] }), note: 'Style catalog updated to version 7' },
    { name: 'success in Spanish', language: 'es', settle: (d) => d.resolve({ version: 7, styles: [] }), note: '已同步风格版本 7' },
    { name: 'failure in English', language: 'en', settle: (d) => d.reject('无法同步风格'), note: 'Style sync failed. Existing styles remain available.' },
    { name: 'failure in Chinese', language: 'zh-CN', settle: (d) => d.reject('无法同步风格'), note: '风格同步失败，已有风格仍可使用' },
  ])('$name', async ({ language, settle, note }) => {
    setLanguage(language);
    const f = await mounted();
    f.panel.syncStyles();
    expect(f.panel.state().styleSyncing).toBe(true);
    f.panel.syncStyles();
    expect(f.log.filter((c) => c === 'sync_styles')).toHaveLength(1);
    settle(f.last('sync_styles'));
    await flush();
    expect(f.panel.state()).toMatchObject({ styleSyncing: false, styleNote: note });
  });

  it('keeps the note in the language it was set in', async () => {
    setLanguage('en');
    const f = await mounted();
    f.panel.syncStyles();
    f.last('sync_styles').resolve({ version: 12, styles: [] });
    await flush();
    setLanguage('es');
    expect(f.panel.state().styleNote).toBe('Style catalog updated to version 12');
  });

  it('runs beside an update check without either holding the other', async () => {
    const f = await mounted();
    f.panel.syncStyles();
    f.panel.check();
    expect(f.log).toEqual(['listen', 'update_status', 'sync_styles', 'check_updates']);
    f.last('check_updates').resolve(READY);
    await flush();
    expect(f.panel.state()).toMatchObject({ status: READY, styleSyncing: true });
  });
});

// The panel's own texts, as the three languages show them.
describe('panel texts', () => {
  it.each([
    ['软件更新', 'Software updates'],
    ['截图、录屏、OCR等能力随软件版本更新；后台下载并验证更新，重启软件后应用，不打断当前操作。', 'Capture, recording and OCR change with software releases. Updates download and verify in the background, then apply when you restart without interrupting your work.'],
    ['检查更新', 'Check for updates'],
    ['重启并更新', 'Restart to update'],
    ['正在检查更新', 'Checking for updates'],
    ['检查更新失败，请稍后重试', 'Update check failed. Please try again later.'],
    ['请先完成当前截图、录屏或AI任务，再重启更新', 'Finish your capture, recording or AI tasks before restarting to update'],
    ['风格内容更新', 'Style updates'],
    ['软件仅内置极简。服务器发布的新风格在同步后显示，提示词由服务器维护。', 'Only Minimal is built in. New server styles appear after syncing; prompts stay on the server.'],
    ['更新风格', 'Update styles'],
    ['正在下载并验证软件更新', 'Downloading and verifying the software update'],
    ['更新签名验证失败，未安装', 'Update signature verification failed. Nothing was installed'],
  ])('%s', (source, english) => {
    for (const language of ['es', 'zh-CN']) {
      setLanguage(language);
      expect(translate(source)).toBe(source);
    }
    setLanguage('en');
    expect(translate(source)).toBe(english);
  });
});
