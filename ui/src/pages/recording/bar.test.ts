import { describe, expect, it } from 'vitest';
import { deferred, type Deferred } from '../../shared/deferred';
import type { RecordingStatus } from '../../shared/types';
import type { Timers } from '../secuencia';
import {
  BAR_HEIGHT,
  BAR_HEIGHT_WITH_ERROR,
  BAR_WIDTH,
  INITIAL_BAR,
  POLL_MS,
  closeButton,
  controlRow,
  createRecordingBar,
  formatElapsed,
  headerSize,
  shownError,
  type BarState,
} from './bar';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function status(change: Partial<RecordingStatus> = {}): RecordingStatus {
  return {
    id: 'ses-1',
    phase: 'preparing',
    elapsedMs: 0,
    countdown: 0,
    width: 1280,
    height: 720,
    systemAudio: true,
    microphone: false,
    path: null,
    error: null,
    ...change,
  };
}

describe('what the bar shows', () => {
  it.each([
    // phase (null: no session), path → control row, close label, close disabled
    [null, null, { kind: 'waiting', text: 'Preparando grabación…' }, 'Cancelar grabación', true],
    ['preparing', null, { kind: 'sources', canStart: true }, 'Cancelar grabación', false],
    ['starting', null, { kind: 'waiting', text: 'Preparando grabación…' }, 'Cancelar grabación', true],
    ['countdown', null, { kind: 'countdown', countdown: 2 }, 'Cancelar grabación', false],
    ['recording', null, { kind: 'running', paused: false, elapsed: '01:15' }, 'Cancelar grabación', false],
    ['paused', null, { kind: 'running', paused: true, elapsed: '01:15' }, 'Cancelar grabación', false],
    ['finalizing', null, { kind: 'waiting', text: 'Guardando grabación…' }, 'Cancelar grabación', true],
    ['saving', null, { kind: 'waiting', text: 'Guardando grabación…' }, 'Cancelar grabación', true],
    [
      'saved',
      '/home/ana/Vídeos/rec.mp4',
      { kind: 'result', text: 'Grabación guardada', path: '/home/ana/Vídeos/rec.mp4', saveAs: false, openFolder: true },
      'Cerrar',
      false,
    ],
    [
      'saveFailed',
      '/home/ana/Vídeos/rec.mp4',
      { kind: 'result', text: 'Grabación pendiente de guardar', path: '/home/ana/Vídeos/rec.mp4', saveAs: true, openFolder: true },
      'Cerrar',
      false,
    ],
    [
      'saveFailed',
      null,
      { kind: 'result', text: 'Grabación pendiente de guardar', path: null, saveAs: true, openFolder: false },
      'Cerrar',
      false,
    ],
    ['cancelled', null, { kind: 'empty' }, 'Cancelar grabación', false],
  ])('phase %s (path %s)', (phase, path, row, label, disabled) => {
    const s = phase === null ? null : status({ phase, path, countdown: 2, elapsedMs: 75_400 });
    expect(controlRow(s)).toEqual(row);
    expect(closeButton({ ...INITIAL_BAR, status: s })).toEqual({ label, disabled });
    expect(closeButton({ ...INITIAL_BAR, status: s, busy: true }).disabled).toBe(true);
  });

  it.each([
    [0, '00:00'],
    [999, '00:00'],
    [59_999, '00:59'],
    [60_000, '01:00'],
    [3_599_999, '59:59'],
    [3_600_000, '60:00'],
    [4_500_000, '75:00'],
    [6_000_000, '100:00'],
    [-40, '00:00'],
    [Number.NaN, '00:00'],
  ])('%d ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('names the size of the recording, and nothing before there is one', () => {
    expect(headerSize(status({ width: 1918, height: 1080 }))).toBe('1918 × 1080 · MP4');
    expect(headerSize(null)).toBeNull();
  });

  it.each([
    [null, null, null],
    [null, 'Micrófono no disponible', 'Micrófono no disponible'],
    ['Command recording_status not found', 'Micrófono no disponible', 'Command recording_status not found'],
  ])('shows local error %s over the status error %s', (local, carried, shown) => {
    expect(shownError({ ...INITIAL_BAR, localError: local, status: status({ error: carried }) })).toBe(shown);
  });
});

// The core and the window as the bar sees them: every command waits until the test answers it.
function harness() {
  const calls: string[] = [];
  const statusReads: Deferred<RecordingStatus | null>[] = [];
  const commands: Deferred<unknown>[] = [];
  const sizes: number[] = [];
  const states: BarState[] = [];
  const language = deferred<string>();
  const languages: string[] = [];
  const timers = new Map<number, { callback: () => void; ms: number }>();
  let nextTimer = 1;
  let closeFailure: unknown = null;
  const fakeTimers: Timers = {
    set: (callback, ms) => {
      timers.set(nextTimer, { callback, ms });
      return nextTimer++ as unknown as ReturnType<typeof setTimeout>;
    },
    clear: (handle) => void timers.delete(handle as unknown as number),
  };
  const command = (text: string) => {
    calls.push(text);
    const d = deferred<unknown>();
    commands.push(d);
    return d.promise;
  };
  const bar = createRecordingBar({
    status: () => {
      calls.push('status');
      const d = deferred<RecordingStatus | null>();
      statusReads.push(d);
      return d.promise;
    },
    start: (id, systemAudio, microphone) => command(`start ${id} ${systemAudio} ${microphone}`),
    control: (id, action) => command(`control ${id} ${action}`),
    saveAs: (id) => command(`saveAs ${id}`),
    reveal: (path) => command(`reveal ${path}`),
    settingsLanguage: () => language.promise,
    setLanguage: (l) => void languages.push(l),
    setSize: (width, height) => {
      expect(width).toBe(BAR_WIDTH);
      sizes.push(height);
      return Promise.reject('resizing is not allowed');
    },
    closeWindow: () => {
      calls.push('close window');
      return closeFailure === null ? Promise.resolve() : Promise.reject(closeFailure);
    },
    show: (s) => void states.push(s),
    timers: fakeTimers,
  });
  const h = {
    bar,
    calls,
    sizes,
    states,
    language,
    languages,
    timers,
    failClose: (e: unknown) => void (closeFailure = e),
    state: () => bar.state(),
    /** settles the oldest unanswered status read */
    async answer(value: RecordingStatus | null | Error) {
      const d = statusReads.shift()!;
      if (value instanceof Error) d.reject(value.message);
      else d.resolve(value);
      await flush();
    },
    async settle(failure?: unknown) {
      const d = commands.shift()!;
      if (failure === undefined) d.resolve(null);
      else d.reject(failure);
      await flush();
    },
    /** fires the pending poll wait, which must be the only timer and 250 ms long */
    tick() {
      expect([...timers.values()].map((t) => t.ms)).toEqual([POLL_MS]);
      const [[handle, t]] = [...timers.entries()];
      timers.delete(handle);
      t.callback();
    },
    pendingReads: () => statusReads.length,
  };
  return h;
}

async function started(first: RecordingStatus | null = status()) {
  const h = harness();
  h.bar.start();
  await h.answer(first);
  return h;
}

describe('polling', () => {
  it('reads the status at load, then 250 ms after each answer, and stores null as no session', async () => {
    const h = harness();
    h.bar.start();
    expect(h.states[0]).toEqual(INITIAL_BAR);
    expect(h.calls).toEqual(['status']);
    expect(h.timers.size).toBe(0);
    await h.answer(status({ phase: 'countdown', countdown: 3 }));
    expect(h.state().status?.countdown).toBe(3);
    expect(h.calls).toEqual(['status']);
    h.tick();
    expect(h.calls).toEqual(['status', 'status']);
    await h.answer(null);
    expect(h.state().status).toBeNull();
    h.tick();
    expect(h.pendingReads()).toBe(1);
  });

  it('a failing read shows its text, keeps the previous status and keeps polling', async () => {
    const h = await started(status({ phase: 'recording', elapsedMs: 5_000 }));
    h.tick();
    await h.answer(new Error('Command recording_status not found'));
    expect(h.state().status?.elapsedMs).toBe(5_000);
    expect(h.state().localError).toBe('Command recording_status not found');
    h.tick();
    await h.answer(status({ phase: 'recording', elapsedMs: 5_250 }));
    expect(h.state().status?.elapsedMs).toBe(5_250);
    // Only the next action clears it.
    expect(h.state().localError).toBe('Command recording_status not found');
  });

  it('stops with the page: the wait is cancelled and a late answer changes nothing', async () => {
    const h = await started();
    h.bar.stop();
    expect(h.timers.size).toBe(0);

    const late = harness();
    late.bar.start();
    late.bar.stop();
    const shown = late.states.length;
    await late.answer(status({ phase: 'recording' }));
    expect(late.states.length).toBe(shown);
    expect(late.timers.size).toBe(0);
  });

  it('started again after a stop, it polls in one chain only', async () => {
    const h = harness();
    h.bar.start();
    h.bar.stop();
    h.bar.start();
    await h.answer(status());
    await h.answer(status());
    expect(h.timers.size).toBe(1);
  });

  it('outside the program, where every wrapper throws at once, says so and keeps trying', async () => {
    const missing = () => {
      throw new Error('window.__GLIMMORA__ is missing');
    };
    const waits: number[] = [];
    const bar = createRecordingBar({
      status: missing,
      start: missing,
      control: missing,
      saveAs: missing,
      reveal: missing,
      settingsLanguage: missing,
      setLanguage: () => undefined,
      setSize: missing,
      closeWindow: missing,
      show: () => undefined,
      timers: { set: (_callback, ms) => (waits.push(ms), 0 as unknown as ReturnType<typeof setTimeout>), clear: () => undefined },
    });
    bar.start();
    await flush();
    expect(bar.state().localError).toBe('window.__GLIMMORA__ is missing');
    expect(waits).toEqual([POLL_MS]);
  });

  it('applies the language of the settings, and ignores settings that cannot be read', async () => {
    const h = harness();
    h.bar.start();
    h.language.resolve('zh-CN');
    await flush();
    expect(h.languages).toEqual(['zh-CN']);

    const failing = harness();
    failing.bar.start();
    failing.language.reject('no settings');
    await failing.answer(status());
    expect(failing.languages).toEqual([]);
    expect(failing.state().localError).toBeNull();
  });
});

describe('actions', () => {
  it('a double click sends one command, and the status is read at once after it', async () => {
    const h = await started(status({ phase: 'recording' }));
    const first = h.bar.run('pause');
    const second = h.bar.run('pause');
    await second;
    expect(h.calls).toEqual(['status', 'control ses-1 pause']);
    expect(h.state().busy).toBe(true);

    await h.settle();
    expect(h.calls).toEqual(['status', 'control ses-1 pause', 'status']);
    await h.answer(status({ phase: 'paused' }));
    await first;
    expect(h.state()).toMatchObject({ busy: false, localError: null, status: { phase: 'paused' } });
    const third = h.bar.run('resume');
    expect(h.calls.at(-1)).toBe('control ses-1 resume');
    await h.settle();
    await h.answer(status({ phase: 'recording' }));
    await third;
  });

  it.each([
    ['both sources on', true, true, 'start ses-1 true true'],
    ['both sources off', false, false, 'start ses-1 false false'],
    ['as the bar opens', null, null, 'start ses-1 true false'],
  ])('starting with %s sends the toggles', async (_case, systemAudio, microphone, sent) => {
    const h = await started();
    if (systemAudio !== null && systemAudio !== h.state().systemAudio) h.bar.toggleSystemAudio();
    if (microphone !== null && microphone !== h.state().microphone) h.bar.toggleMicrophone();
    const run = h.bar.run('start');
    expect(h.calls.at(-1)).toBe(sent);
    await h.settle();
    await h.answer(status({ phase: 'starting' }));
    await run;
  });

  it.each([
    ['stop', status({ phase: 'recording' }), 'control ses-1 stop'],
    ['cancel', status({ phase: 'countdown' }), 'control ses-1 cancel'],
    ['saveAs', status({ phase: 'saveFailed' }), 'saveAs ses-1'],
    ['openFolder', status({ phase: 'saved', path: '/tmp/a b/rec.mp4' }), 'reveal /tmp/a b/rec.mp4'],
  ] as const)('%s calls its command for the shown session', async (action, shown, sent) => {
    const h = await started(shown);
    const run = h.bar.run(action);
    expect(h.calls.at(-1)).toBe(sent);
    await h.settle();
    await h.answer(shown);
    await run;
  });

  it('does nothing without a session to act on, or with no path to open', async () => {
    const h = await started(null);
    await h.bar.run('start');
    const saved = harness();
    saved.bar.start();
    await saved.answer(status({ phase: 'saved', path: null }));
    await saved.bar.run('openFolder');
    expect([h.calls, saved.calls]).toEqual([['status'], ['status']]);
    expect(h.state().busy || saved.state().busy).toBe(false);
  });

  it('a failed start shows its text, the next action clears it, and the toggles keep their values', async () => {
    const h = await started();
    h.bar.toggleSystemAudio();
    h.bar.toggleMicrophone();
    const start = h.bar.run('start');
    await h.settle('请先完成当前录屏或保存录制结果');
    await start;
    expect(h.state()).toMatchObject({ busy: false, localError: '请先完成当前录屏或保存录制结果' });

    const again = h.bar.run('start');
    expect(h.state()).toMatchObject({ busy: true, localError: null });
    expect(h.calls.at(-1)).toBe('start ses-1 false true');
    await h.settle();
    // The core sends the attempt back to preparing with its reason.
    await h.answer(status({ phase: 'preparing', error: '麦克风：Connection refused (0x00000006)' }));
    await again;
    expect(h.state()).toMatchObject({ systemAudio: false, microphone: true, localError: null });
    expect(shownError(h.state())).toBe('麦克风：Connection refused (0x00000006)');
  });

  it('a failing status read after a successful command shows its text', async () => {
    const h = await started(status({ phase: 'recording' }));
    const run = h.bar.run('stop');
    await h.settle();
    await h.answer(new Error('Command recording_status not allowed by ACL'));
    await run;
    expect(h.state()).toMatchObject({ busy: false, localError: 'Command recording_status not allowed by ACL' });
    expect(h.state().status?.phase).toBe('recording');
  });
});

describe('the close button', () => {
  it.each([
    ['countdown', 'control ses-1 cancel'],
    ['recording', 'control ses-1 cancel'],
    ['cancelled', 'control ses-1 cancel'],
    ['saved', 'close window'],
    ['saveFailed', 'close window'],
  ])('in %s does %s', async (phase, done) => {
    const h = await started(status({ phase, path: '/tmp/rec.mp4' }));
    const close = h.bar.close();
    expect(h.calls).toEqual(['status', done]);
    if (done !== 'close window') {
      await h.settle();
      await h.answer(status({ phase: 'cancelled' }));
    }
    await close;
  });

  it('does nothing while waiting or while an action runs', async () => {
    const waiting = await started(status({ phase: 'saving' }));
    await waiting.bar.close();
    expect(waiting.calls).toEqual(['status']);

    const busy = await started(status({ phase: 'saved', path: '/tmp/rec.mp4' }));
    void busy.bar.run('openFolder');
    await busy.bar.close();
    expect(busy.calls).toEqual(['status', 'reveal /tmp/rec.mp4']);
  });

  it('shows why the window could not close', async () => {
    const h = await started(status({ phase: 'saved', path: '/tmp/rec.mp4' }));
    h.failClose(new Error('Command close not allowed'));
    await h.bar.close();
    expect(h.state().localError).toBe('Command close not allowed');
  });
});

describe('the window size', () => {
  it('stays at its opening height while no error shows', async () => {
    const h = await started();
    h.tick();
    await h.answer(status({ phase: 'countdown' }));
    expect(h.sizes).toEqual([]);
  });

  it('is set again after every status read while a local error shows, and shrinks when it goes', async () => {
    const h = await started(status({ phase: 'recording' }));
    const pause = h.bar.run('pause');
    await h.settle('录制尚未开始');
    await pause;
    expect(h.sizes).toEqual([BAR_HEIGHT_WITH_ERROR]);

    // The core shrinks the bar whenever its own status has no error; each read puts it back.
    h.tick();
    await h.answer(status({ phase: 'recording' }));
    h.tick();
    await h.answer(new Error('Command recording_status not found'));
    expect(h.sizes).toEqual([BAR_HEIGHT_WITH_ERROR, BAR_HEIGHT_WITH_ERROR, BAR_HEIGHT_WITH_ERROR]);

    const again = h.bar.run('pause');
    expect(h.sizes.at(-1)).toBe(BAR_HEIGHT);
    await h.settle();
    await h.answer(status({ phase: 'paused' }));
    await again;
    h.tick();
    await h.answer(status({ phase: 'paused' }));
    expect(h.sizes).toEqual([BAR_HEIGHT_WITH_ERROR, BAR_HEIGHT_WITH_ERROR, BAR_HEIGHT_WITH_ERROR, BAR_HEIGHT]);
  });

  it("follows the status's own error", async () => {
    const h = await started(status({ phase: 'saveFailed', error: 'Permission denied' }));
    expect(h.sizes).toEqual([BAR_HEIGHT_WITH_ERROR]);
    h.tick();
    await h.answer(status({ phase: 'saved', path: '/tmp/rec.mp4' }));
    expect(h.sizes).toEqual([BAR_HEIGHT_WITH_ERROR, BAR_HEIGHT]);
  });
});
