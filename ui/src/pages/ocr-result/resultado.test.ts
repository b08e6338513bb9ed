import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Deferred } from '../../shared/deferred';
import {
  COPIED_MS,
  INITIAL_RESULT,
  copyDisabled,
  createResultPage,
  editDisabled,
  textReadOnly,
  type ResultDeps,
  type ResultState,
} from './resultado';

const NO_LONGER_AVAILABLE = 'OCR result window is no longer available.';

// Lets every answer already given reach the page.
const settle = () => vi.advanceTimersByTimeAsync(0);

// A page whose commands answer only when the test says so.
function resultPage(overrides: Partial<ResultDeps> = {}) {
  const text = deferred<string>();
  const settings = deferred<string>();
  const copies: { text: string; answer: Deferred<unknown> }[] = [];
  const languages: string[] = [];
  let focused = 0;
  const page = createResultPage({
    loadText: () => text.promise,
    copyText: (sent) => {
      const answer = deferred<unknown>();
      copies.push({ text: sent, answer });
      return answer.promise;
    },
    settingsLanguage: () => settings.promise,
    setLanguage: (language) => void languages.push(language),
    focusWindow: () => {
      focused += 1;
      return Promise.resolve();
    },
    show: () => undefined,
    ...overrides,
  });
  return { page, text, settings, copies, languages, focused: () => focused };
}

async function loadedPage(text: string) {
  const t = resultPage();
  t.page.start();
  t.text.resolve(text);
  await settle();
  return t;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('loading the result', () => {
  it('shows the text, leaves loading and focuses the window once the text has arrived', async () => {
    const t = resultPage();
    t.page.start();
    await settle();
    expect(t.page.state()).toEqual(INITIAL_RESULT);
    expect(t.focused()).toBe(0);
    t.text.resolve('Invoice 12345');
    await settle();
    expect(t.page.state()).toMatchObject({ text: 'Invoice 12345', loading: false, error: null });
    expect(t.focused()).toBe(1);
  });

  it('a window the core no longer knows shows the message, an empty text and a disabled copy', async () => {
    const t = resultPage();
    t.page.start();
    t.text.reject(NO_LONGER_AVAILABLE);
    await settle();
    const state = t.page.state();
    expect(state).toMatchObject({ text: '', loading: false, error: NO_LONGER_AVAILABLE });
    expect(copyDisabled(state)).toBe(true);
    expect(t.focused()).toBe(1);
  });

  it('a window that cannot take the focus still shows its text', async () => {
    const t = resultPage({
      focusWindow: () => {
        throw new Error('no window');
      },
    });
    t.page.start();
    t.text.resolve('abc');
    await settle();
    expect(t.page.state()).toMatchObject({ text: 'abc', loading: false, error: null });
  });

  it('takes the language of the settings, and a failed read leaves the language alone', async () => {
    const t = resultPage();
    t.page.start();
    t.settings.resolve('zh-CN');
    await settle();
    expect(t.languages).toEqual(['zh-CN']);

    const failed = resultPage();
    failed.page.start();
    failed.settings.reject('get_settings failed');
    failed.text.resolve('abc');
    await settle();
    expect(failed.languages).toEqual([]);
    expect(failed.page.state().error).toBeNull();
  });

  it('changes nothing once the page is gone', async () => {
    const shown: ResultState[] = [];
    const t = resultPage({ show: (state) => void shown.push(state) });
    t.page.start();
    t.page.stop();
    t.text.resolve('late');
    t.settings.resolve('en');
    await settle();
    expect(shown).toEqual([]);
    expect(t.page.state()).toEqual(INITIAL_RESULT);
    expect(t.languages).toEqual([]);
    expect(t.focused()).toBe(0);
  });
});

describe('the copy guard', () => {
  it('sends one copy at a time, locks the text and both buttons meanwhile, and frees them after', async () => {
    const t = await loadedPage('first');
    t.page.toggleEditing();
    expect(textReadOnly(t.page.state())).toBe(false);

    void t.page.copy();
    void t.page.copy();
    await settle();
    expect(t.copies.map((c) => c.text)).toEqual(['first']);
    const during = t.page.state();
    expect(during.copying).toBe(true);
    expect([textReadOnly(during), editDisabled(during), copyDisabled(during)]).toEqual([true, true, true]);

    t.copies[0].answer.resolve(null);
    await settle();
    const after = t.page.state();
    expect(after).toMatchObject({ copying: false, copied: true, editing: true });
    expect([textReadOnly(after), editDisabled(after), copyDisabled(after)]).toEqual([false, false, false]);

    void t.page.copy();
    await settle();
    expect(t.copies).toHaveLength(2);
  });

  it('a refused copy shows the error and lets the next copy through, which clears the error', async () => {
    const t = await loadedPage('text');
    void t.page.copy();
    await settle();
    t.copies[0].answer.reject('portapapeles ocupado: busy');
    await settle();
    expect(t.page.state()).toMatchObject({ copying: false, copied: false, error: 'portapapeles ocupado: busy' });

    void t.page.copy();
    await settle();
    expect(t.copies).toHaveLength(2);
    expect(t.page.state().error).toBeNull();
  });

  it('copies the text as edited, not as first recognised', async () => {
    const t = await loadedPage('Invo1ce');
    t.page.toggleEditing();
    t.page.edit('Invoice');
    void t.page.copy();
    await settle();
    expect(t.copies.map((c) => c.text)).toEqual(['Invoice']);
  });
});

describe('the copy button', () => {
  it.each([
    ['empty', '', true],
    ['spaces only', '   ', true],
    ['line breaks and tabs only', '\n\t \r\n', true],
    ['one visible character among spaces', '  a  ', false],
    ['ideographs', '文字', false],
  ])('with %s text is disabled: %s', (_name, text, disabled) => {
    expect(copyDisabled({ ...INITIAL_RESULT, loading: false, text })).toBe(disabled);
  });

  it('is disabled while the text is still being read, as is the edit button', () => {
    const state = { ...INITIAL_RESULT, text: 'abc' };
    expect([copyDisabled(state), editDisabled(state)]).toEqual([true, true]);
  });

  it('an edit down to white space disables it until a visible character is typed again', async () => {
    const t = await loadedPage('abc');
    t.page.toggleEditing();
    t.page.edit(' \n ');
    expect(copyDisabled(t.page.state())).toBe(true);
    t.page.edit(' \n x');
    expect(copyDisabled(t.page.state())).toBe(false);
  });

  it('the text is read-only until editing is turned on, and again once it is turned off', async () => {
    const t = await loadedPage('abc');
    expect(textReadOnly(t.page.state())).toBe(true);
    t.page.toggleEditing();
    expect(textReadOnly(t.page.state())).toBe(false);
    t.page.toggleEditing();
    expect(textReadOnly(t.page.state())).toBe(true);
  });
});

describe('"Texto copiado"', () => {
  async function copiedPage() {
    const t = await loadedPage('abc');
    void t.page.copy();
    await settle();
    t.copies[t.copies.length - 1].answer.resolve(null);
    await settle();
    expect(t.page.state().copied).toBe(true);
    return t;
  }

  it(`goes ${COPIED_MS} ms after the copy`, async () => {
    const t = await copiedPage();
    await vi.advanceTimersByTimeAsync(COPIED_MS - 1);
    expect(t.page.state().copied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.page.state().copied).toBe(false);
  });

  it('goes at once when the text is edited', async () => {
    const t = await copiedPage();
    t.page.toggleEditing();
    t.page.edit('abcd');
    expect(t.page.state().copied).toBe(false);
  });

  it('of a later copy lasts its own full time, not what was left of the earlier one', async () => {
    const t = await copiedPage();
    await vi.advanceTimersByTimeAsync(1000);
    void t.page.copy();
    await settle();
    expect(t.page.state().copied).toBe(false);
    t.copies[1].answer.resolve(null);
    await settle();
    await vi.advanceTimersByTimeAsync(COPIED_MS - 1);
    expect(t.page.state().copied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.page.state().copied).toBe(false);
  });

  it('an edit then a new copy is not cleared early by the timer of the first', async () => {
    const t = await copiedPage();
    t.page.toggleEditing();
    t.page.edit('abcd');
    await vi.advanceTimersByTimeAsync(COPIED_MS - 100);
    void t.page.copy();
    await settle();
    t.copies[1].answer.resolve(null);
    await settle();
    await vi.advanceTimersByTimeAsync(200);
    expect(t.page.state().copied).toBe(true);
  });
});

describe('the texts of the page', () => {
  beforeEach(() => {
    vi.resetModules();
    vi.stubGlobal('localStorage', undefined);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    ['en', 'This text result is no longer available.'],
    ['zh-CN', '此文本结果已关闭，请重新提取。'],
    ['es', NO_LONGER_AVAILABLE],
  ])('in %s the core\'s "no longer available" reads %s', async (language, shown) => {
    const ipc = await import('../../shared/ipc');
    ipc.setLanguage(language);
    expect(ipc.translate(NO_LONGER_AVAILABLE)).toBe(shown);
  });

  it.each([
    ['Texto extraído', 'Extracted text', '提取文字'],
    ['Leyendo texto…', 'Reading text…', '正在读取文本…'],
    ['Editar texto', 'Edit', '编辑'],
    ['Terminar edición', 'Done editing', '完成编辑'],
    ['Texto copiado', 'Text copied', '文字已复制'],
    ['Copiar', 'Copy', '复制'],
    ['Cerrar', 'Close', '关闭'],
  ])('"%s" is "%s" and "%s"', async (source, en, zh) => {
    const ipc = await import('../../shared/ipc');
    ipc.setLanguage('en');
    expect(ipc.translate(source)).toBe(en);
    ipc.setLanguage('zh-CN');
    expect(ipc.translate(source)).toBe(zh);
  });
});
