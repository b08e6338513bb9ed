import { describe, expect, it } from 'vitest';
import type { Settings } from '../../shared/types';
import { createSettingsSaver, mergeChange, type SettingsChange } from './guardado';

const BASE: Settings = {
  aiOutputRatio: '1:1',
  aiStyle: '',
  autoUpdate: true,
  captureShortcut: 'CmdOrCtrl+Shift+Digit2',
  saveDirectory: '/home/ana/Imágenes',
  captureFlow: 'toolbar',
  theme: 'oscuro',
  language: 'es',
  copyAfterCapture: false,
  captureCursor: false,
  playSound: false,
  showMagnifier: true,
  startWithWindows: true,
  captureDelaySeconds: 0,
  hideDesktopIcons: false,
  printScreenCapture: false,
  takeWinShiftS: false,
  onboarded: true,
  snippingKeyRestore: null,
  disabledHotkeysRestore: null,
};

// A core whose answers the test releases by hand, storing a record only when its call completes,
// so calls that overlapped would store in whatever order they were released.
function fakeCore() {
  const calls: { record: Settings; retry: boolean; succeed(): void; fail(text: string): void }[] = [];
  let inFlight = 0;
  let mostInFlight = 0;
  let stored: Settings | null = null;
  const send = (record: Settings, retry: boolean) =>
    new Promise<Settings>((resolve, reject) => {
      inFlight += 1;
      mostInFlight = Math.max(mostInFlight, inFlight);
      calls.push({
        record,
        retry,
        succeed() {
          inFlight -= 1;
          stored = record;
          resolve(record);
        },
        fail(text) {
          inFlight -= 1;
          reject(text);
        },
      });
    });
  return {
    send,
    calls,
    get mostInFlight() {
      return mostInFlight;
    },
    get stored() {
      return stored;
    },
  };
}

// Lets the saver's promise callbacks run.
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

type Outcome = { ok: Settings } | { error: unknown };
function outcome(promise: Promise<Settings>): { value: Outcome | null } {
  const box: { value: Outcome | null } = { value: null };
  promise.then(
    (ok) => (box.value = { ok }),
    (error) => (box.value = { error }),
  );
  return box;
}

describe('mergeChange', () => {
  it.each([
    { change: { theme: 'claro' as const }, retry: false },
    { change: { captureDelaySeconds: 3, playSound: true }, retry: false },
    { change: { captureShortcut: 'Alt+KeyX' }, retry: true },
    // The same accelerator again still asks the core to try the registration once more.
    { change: { captureShortcut: BASE.captureShortcut, captureFlow: 'instant' as const }, retry: true },
  ])('$change → retry $retry', ({ change, retry }) => {
    const merged = mergeChange(BASE, change);
    expect(merged.retry).toBe(retry);
    expect(merged.record).toEqual({ ...BASE, ...change });
    expect(BASE.theme).toBe('oscuro');
  });
});

describe('createSettingsSaver', () => {
  it('keeps one call in flight and stores the newest of several quick changes', async () => {
    const core = fakeCore();
    const saver = createSettingsSaver(core.send);
    const first = mergeChange(BASE, { theme: 'claro' }).record;
    const second = mergeChange(first, { playSound: true }).record;
    const third = mergeChange(second, { captureDelaySeconds: 5 }).record;

    saver.save(first, { theme: 'claro' });
    saver.save(second, { playSound: true });
    saver.save(third, { captureDelaySeconds: 5 });
    expect(core.calls.map((c) => c.record)).toEqual([first]);

    core.calls[0].succeed();
    await settle();
    expect(core.calls.map((c) => c.record)).toEqual([first, third]);
    core.calls[1].succeed();
    await settle();

    expect(core.calls).toHaveLength(2);
    expect(core.mostInFlight).toBe(1);
    expect(core.stored).toEqual(third);
  });

  it('sends the follow-up with the retry of any change it carries, and only for that call', async () => {
    const core = fakeCore();
    const saver = createSettingsSaver(core.send);
    saver.save(BASE, {});
    saver.save({ ...BASE, captureShortcut: 'Alt+KeyX' }, { captureShortcut: 'Alt+KeyX' }, true);
    saver.save({ ...BASE, captureShortcut: 'Alt+KeyX', playSound: true }, { playSound: true });
    core.calls[0].succeed();
    await settle();
    saver.save({ ...BASE, playSound: false }, { playSound: false });
    core.calls[1].succeed();
    await settle();
    expect(core.calls.map((c) => c.retry)).toEqual([false, true, false]);
  });

  // Records 1 and 2 ride together in the second call; record 0 goes alone in the first.
  it.each([
    { failing: 0, expected: ['error', 2, 2] },
    { failing: 1, expected: [0, 'error', 'error'] },
  ])('settles each save with the call that carried its record (call $failing fails)', async ({ failing, expected }) => {
    const core = fakeCore();
    const saver = createSettingsSaver(core.send);
    const records = [BASE, { ...BASE, playSound: true }, { ...BASE, playSound: true, captureCursor: true }];
    const boxes = records.map((record) => outcome(saver.save(record, {})));

    for (const index of [0, 1]) {
      if (index === failing) core.calls[index].fail('No se pudo guardar');
      else core.calls[index].succeed();
      await settle();
    }

    const seen = boxes.map(({ value }) => {
      if (!value) return 'pending';
      if ('ok' in value) return records.indexOf(value.ok);
      return value.error === 'No se pudo guardar' ? 'error' : value.error;
    });
    expect(seen).toEqual(expected);
  });

  it('goes on saving after a send that throws instead of rejecting', async () => {
    let throwNext = true;
    const sent: Settings[] = [];
    const saver = createSettingsSaver((record) => {
      if (throwNext) {
        throwNext = false;
        throw new Error('sin conexión');
      }
      sent.push(record);
      return Promise.resolve(record);
    });
    await expect(saver.save(BASE, {})).rejects.toThrow('sin conexión');
    await expect(saver.save({ ...BASE, playSound: true }, { playSound: true })).resolves.toMatchObject({ playSound: true });
    expect(sent).toHaveLength(1);
  });
});

// The settings view as it uses the saver: changes merge into its copy and are saved; a reload
// replaces the copy with what the saver makes of the core's answer, which the test hands over
// by hand, whenever it likes.
function fakeView(core: ReturnType<typeof fakeCore>) {
  const saver = createSettingsSaver(core.send);
  const answers: ((record: Settings) => void)[] = [];
  const view = {
    copy: BASE,
    change(change: SettingsChange) {
      const { record, retry } = mergeChange(view.copy, change);
      view.copy = record;
      saver.save(record, change, retry).catch(() => undefined);
    },
    reload() {
      saver
        .reload(() => new Promise<Settings>((resolve) => answers.push(resolve)))
        .then((record) => {
          if (record) view.copy = record;
        });
    },
    answer(index: number, record: Settings) {
      answers[index](record);
    },
  };
  return view;
}

// What a takeover leaves in the core meanwhile; a reload's answer brings it.
const TAKEN: Settings = { ...BASE, printScreenCapture: true };

describe('a reload while saves are on their way', () => {
  it.each([
    { name: 'answered before the save', saveAnsweredFirst: false },
    { name: 'answered after the save, but read before it', saveAnsweredFirst: true },
  ])('keeps an in-flight change over an answer $name, and the next change carries both', async ({ saveAnsweredFirst }) => {
    const core = fakeCore();
    const view = fakeView(core);
    view.change({ playSound: true });
    view.reload();
    if (saveAnsweredFirst) {
      core.calls[0].succeed();
      await settle();
    }
    view.answer(0, TAKEN);
    await settle();
    expect(view.copy).toEqual({ ...TAKEN, playSound: true });

    view.change({ captureCursor: true });
    if (!saveAnsweredFirst) core.calls[0].succeed();
    await settle();
    expect(core.calls[1].record).toEqual({ ...TAKEN, playSound: true, captureCursor: true });
  });

  it('rebuilds a queued call over the answer, so it neither drops the change nor undoes the takeover', async () => {
    const core = fakeCore();
    const view = fakeView(core);
    view.change({ theme: 'claro' });
    view.change({ captureShortcut: 'Alt+KeyX' });
    view.reload();
    view.answer(0, TAKEN);
    await settle();
    expect(view.copy).toEqual({ ...TAKEN, theme: 'claro', captureShortcut: 'Alt+KeyX' });

    core.calls[0].succeed();
    await settle();
    expect(core.calls[1]).toMatchObject({
      record: { ...TAKEN, theme: 'claro', captureShortcut: 'Alt+KeyX' },
      retry: true,
    });
  });

  it.each([
    // Another window changed the flow after this save was stored; the core's word stands.
    { name: 'a change stored before the reload began', fails: false, changedElsewhere: true },
    // The core never took it: the view shows what the core holds.
    { name: 'a change whose save failed', fails: true, changedElsewhere: false },
  ])('does not put back $name', async ({ fails, changedElsewhere }) => {
    const core = fakeCore();
    const view = fakeView(core);
    view.change({ captureFlow: 'instant' });
    if (!fails) {
      core.calls[0].succeed();
      await settle();
    }
    view.reload();
    if (fails) {
      core.calls[0].fail('No se pudo guardar');
      await settle();
    }
    view.answer(0, { ...TAKEN, captureFlow: changedElsewhere ? 'toolbar' : BASE.captureFlow });
    await settle();
    expect(view.copy).toEqual({ ...TAKEN, captureFlow: 'toolbar' });
  });

  it('ignores an answer older than one already used', async () => {
    const core = fakeCore();
    const view = fakeView(core);
    view.reload();
    view.reload();
    view.answer(1, TAKEN);
    await settle();
    view.answer(0, BASE);
    await settle();
    expect(view.copy).toEqual(TAKEN);
  });
});
