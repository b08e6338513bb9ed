import { describe, expect, it, vi } from 'vitest';
import type { ExportRequest, ExportResult } from '../../shared/types';
import { createExporter, type ExportView, IDLE_EXPORT } from './exportar';

const request = (over: Partial<ExportRequest> = {}): ExportRequest => ({
  sessionId: 'a1b2c3d4e5',
  format: 'png',
  width: 100,
  height: 50,
  quality: 80,
  copyToClipboard: false,
  file: null,
  ...over,
});
const answer: ExportResult = { path: '/out/pavolkin.png', bytes: 2048, copied: false, copyError: null, elapsedMs: 9 };

// A core whose exports wait until the test settles them, and a panel that keeps what it was shown.
function fixture(picked: () => Promise<string | null> = () => Promise.resolve('/chosen/shot.png')) {
  const sent: ExportRequest[] = [];
  const pending: { resolve(r: ExportResult): void; reject(e: unknown): void }[] = [];
  const shown: ExportView[] = [];
  const pickSaveFile = vi.fn((_extension: string, _directory: string | null) => picked());
  const exporter = createExporter({
    exportMedia: (r) => {
      sent.push(r);
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
    pickSaveFile,
    show: (view) => shown.push(view),
  });
  const last = () => shown[shown.length - 1] ?? IDLE_EXPORT;
  return { exporter, sent, pending, shown, last, pickSaveFile };
}

describe('an export', () => {
  it('shows "reading" at once, then the answer, and clears the last error', async () => {
    const f = fixture();
    const failed = f.exporter.run(request());
    f.pending[0].reject('formato de imagen desconocido: PNG');
    await failed;
    expect(f.last()).toEqual({ progress: null, result: null, error: 'formato de imagen desconocido: PNG' });

    const done = f.exporter.run(request());
    expect(f.last()).toEqual({ progress: { stage: 'reading', done: 0, total: 1 }, result: null, error: null });
    f.pending[1].resolve(answer);
    await done;
    expect(f.last()).toEqual({ progress: null, result: answer, error: null });
  });

  it('runs one at a time: a second press while one runs sends nothing', async () => {
    const f = fixture();
    const first = f.exporter.run(request());
    await f.exporter.run(request({ copyToClipboard: true }));
    await f.exporter.saveAs('png', null, (file) => request({ file }));
    expect(f.sent).toHaveLength(1);
    expect(f.pickSaveFile).not.toHaveBeenCalled();
    f.pending[0].resolve(answer);
    await first;
    expect(f.exporter.running()).toBe(false);
    void f.exporter.run(request());
    expect(f.sent).toHaveLength(2);
  });

  it('shows the progress events of a running export, except "done"', async () => {
    const f = fixture();
    f.exporter.progress({ stage: 'writing', done: 1, total: 2 });
    expect(f.shown).toEqual([]);
    const running = f.exporter.run(request());
    f.exporter.progress({ stage: 'writing', done: 1, total: 2 });
    expect(f.last().progress).toEqual({ stage: 'writing', done: 1, total: 2 });
    f.exporter.progress({ stage: 'done', done: 1, total: 1 });
    expect(f.last().progress).toEqual({ stage: 'writing', done: 1, total: 2 });
    f.pending[0].resolve(answer);
    await running;
    f.exporter.progress({ stage: 'reading', done: 0, total: 1 });
    expect(f.last()).toEqual({ progress: null, result: answer, error: null });
  });
});

describe('save as', () => {
  it('asks for a file in the format and folder, then exports into it', async () => {
    const f = fixture();
    const saving = f.exporter.saveAs('jpg', '/home/u/Imágenes', (file) => request({ format: 'jpg', file }));
    await vi.waitFor(() => expect(f.pending).toHaveLength(1));
    expect(f.pickSaveFile).toHaveBeenCalledWith('jpg', '/home/u/Imágenes');
    expect(f.sent[0]).toMatchObject({ format: 'jpg', file: '/chosen/shot.png' });
    f.pending[0].resolve(answer);
    await saving;
    expect(f.last().result).toEqual(answer);
  });

  it.each([
    ['a cancelled dialog', () => Promise.resolve(null)],
    ['a dialog that failed', () => Promise.reject(new Error('no display'))],
  ])('%s changes nothing', async (_name, picked) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = fixture(picked);
    await f.exporter.saveAs('png', null, (file) => request({ file }));
    expect(f.sent).toEqual([]);
    expect(f.shown).toEqual([]);
    logged.mockRestore();
  });
});
