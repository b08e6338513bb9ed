import { describe, expect, it } from 'vitest';
import type { ShellEvent } from '../../shared/shell';
import type { Settings } from '../../shared/types';
import { adoptInto, followAnnouncedSettings, type Listen } from './externos';
import { createSettingsSaver, mergeChange, type SettingsChange } from './guardado';

const BASE = {
  aiOutputRatio: 'auto',
  aiStyle: 'minimal',
  theme: 'oscuro',
  language: 'es',
  captureShortcut: 'CmdOrCtrl+Shift+Digit2',
} as Settings;

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// The shell's event bus: handlers by event name, registrations released when the case says so.
function fakeBus(registerAtOnce = true) {
  const handlers = new Map<string, (e: ShellEvent) => void>();
  const releases: (() => void)[] = [];
  const stopped: string[] = [];
  const listen: Listen = (event, handler) =>
    new Promise((resolve) => {
      const register = () => {
        handlers.set(event, handler);
        resolve(() => {
          handlers.delete(event);
          stopped.push(event);
        });
      };
      if (registerAtOnce) register();
      else releases.push(register);
    });
  return {
    listen,
    stopped,
    releaseAll: () => releases.splice(0).forEach((release) => release()),
    emit: (event: string, payload: unknown) => handlers.get(event)?.({ event, payload }),
  };
}

// A view as the settings and welcome views hold one: a copy that changes are merged into and then
// sent whole through the saver, against a core whose calls complete when the case says so.
function fakeView(initial: Settings | null = BASE) {
  const sent: { record: Settings; succeed(): void; fail(): void }[] = [];
  const saver = createSettingsSaver(
    (record) =>
      new Promise<Settings>((resolve, reject) => {
        sent.push({ record, succeed: () => resolve(record), fail: () => reject('no se ha podido guardar') });
      }),
  );
  let copy = initial;
  const bus = fakeBus();
  const stop = followAnnouncedSettings(
    bus.listen,
    adoptInto(saver, { get: () => copy, set: (record) => void (copy = record) }),
    () => undefined,
  );
  const change = (patch: SettingsChange) => {
    const { record, retry } = mergeChange(copy!, patch);
    copy = record;
    saver.save(record, patch, retry).catch(() => undefined);
  };
  return { saver, sent, bus, stop, change, copy: () => copy, setCopy: (record: Settings) => void (copy = record) };
}

describe('settings that other windows announce', () => {
  it.each([
    ['glimmora://style-selected', 'acuarela', { aiStyle: 'acuarela', aiOutputRatio: 'auto' }],
    ['glimmora://output-ratio', '16:9', { aiStyle: 'minimal', aiOutputRatio: '16:9' }],
  ])('after %s the next saved record carries it', async (event, payload, expected) => {
    const v = fakeView();
    v.bus.emit(event, payload);
    v.change({ theme: 'claro' });
    await settle();
    expect(v.sent).toHaveLength(1);
    expect(v.sent[0].record).toMatchObject({ ...expected, theme: 'claro' });
  });

  it('reaches a record already queued behind a save on its way', async () => {
    const v = fakeView();
    v.change({ theme: 'claro' });
    v.change({ language: 'en' });
    await settle();
    v.bus.emit('glimmora://style-selected', 'acuarela');
    v.sent[0].succeed();
    await settle();
    expect(v.sent).toHaveLength(2);
    expect(v.sent[1].record).toMatchObject({ aiStyle: 'acuarela', theme: 'claro', language: 'en' });
  });

  it('sends the newest record again once a save holding the older value has landed', async () => {
    const v = fakeView();
    v.change({ theme: 'claro' });
    await settle();
    v.bus.emit('glimmora://style-selected', 'acuarela');
    v.sent[0].succeed();
    await settle();
    expect(v.sent.map((call) => call.record.aiStyle)).toEqual(['minimal', 'acuarela']);
    expect(v.sent[1].record.theme).toBe('claro');
  });

  it('sends nothing more when the save on its way failed or already held the value', async () => {
    const failed = fakeView();
    failed.change({ theme: 'claro' });
    await settle();
    failed.bus.emit('glimmora://style-selected', 'acuarela');
    failed.sent[0].fail();
    await settle();
    expect(failed.sent).toHaveLength(1);

    const same = fakeView();
    same.change({ theme: 'claro' });
    await settle();
    same.bus.emit('glimmora://style-selected', 'minimal');
    same.sent[0].succeed();
    await settle();
    expect(same.sent).toHaveLength(1);
  });

  it('puts the value back over a reload that read the core before the event', async () => {
    const v = fakeView(null);
    let answer!: (record: Settings) => void;
    const reloaded = v.saver.reload(() => new Promise<Settings>((resolve) => (answer = resolve)));
    v.bus.emit('glimmora://output-ratio', '4:3');
    answer(BASE);
    const record = await reloaded;
    expect(record).toMatchObject({ aiOutputRatio: '4:3' });
    v.setCopy(record!);
    v.change({ theme: 'claro' });
    await settle();
    expect(v.sent[0].record).toMatchObject({ aiOutputRatio: '4:3', theme: 'claro' });
  });

  it('ignores payloads that are not an id or a ratio', () => {
    const v = fakeView();
    for (const payload of [null, 7, '', { id: 'acuarela' }]) v.bus.emit('glimmora://style-selected', payload);
    expect(v.copy()).toEqual(BASE);
  });

  it('stops listening when the view leaves, also for a registration that lands later', async () => {
    const bus = fakeBus(false);
    const seen: SettingsChange[] = [];
    const stop = followAnnouncedSettings(bus.listen, (change) => void seen.push(change), () => undefined);
    stop();
    bus.releaseAll();
    await settle();
    expect(bus.stopped.sort()).toEqual(['glimmora://output-ratio', 'glimmora://style-selected']);
    bus.emit('glimmora://style-selected', 'acuarela');
    expect(seen).toEqual([]);
  });
});
