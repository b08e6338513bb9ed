import { describe, expect, it, vi } from 'vitest';
import { createCloser, sessionParam, windowTitle } from './cierre';

describe('the page address and title', () => {
  it.each([
    ['?session=a1b2c3d4e5', 'a1b2c3d4e5'],
    ['?other=1&session=ff00ff00ff', 'ff00ff00ff'],
    ['?session=', ''],
    ['', ''],
  ])('%s names session %s', (search, id) => {
    expect(sessionParam(search)).toBe(id);
  });

  it('shows the region size', () => {
    expect(windowTitle({ width: 1280, height: 720 }, (t) => t)).toBe('pavolkin · Editor · 1280 × 720');
    expect(windowTitle({ width: 1280, height: 720 }, (t) => (t === 'Editor' ? '编辑器' : t))).toBe('pavolkin · 编辑器 · 1280 × 720');
  });
});

// A fake window and core that record the order of what happens and let the test answer the
// discard when it chooses.
function fakeCore(discardFails = false) {
  const log: string[] = [];
  const answers: (() => void)[] = [];
  const ops = {
    discard: (id: string) => {
      log.push(`discard ${id}`);
      return new Promise<null>((resolve, reject) =>
        answers.push(() => (discardFails ? reject(new Error('ipc down')) : resolve(null))),
      );
    },
    destroy: () => {
      log.push('destroy');
      return Promise.resolve();
    },
  };
  const answerDiscard = async () => {
    answers.shift()?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { log, ops, answerDiscard };
}

describe('closing the editor', () => {
  it('discards the session named in the address before the window goes, loaded or not', async () => {
    const core = fakeCore();
    const close = createCloser('a1b2c3d4e5', core.ops);
    const closed = close();
    await Promise.resolve();
    // The window must outlive the discard, whose folder the core is still deleting.
    expect(core.log).toEqual(['discard a1b2c3d4e5']);
    await core.answerDiscard();
    await closed;
    expect(core.log).toEqual(['discard a1b2c3d4e5', 'destroy']);
  });

  it('closes a window without a session id without asking the core', async () => {
    const core = fakeCore();
    await createCloser('', core.ops)();
    expect(core.log).toEqual(['destroy']);
  });

  it('sends one discard however many close requests arrive meanwhile', async () => {
    const core = fakeCore();
    const close = createCloser('abc', core.ops);
    const first = close();
    const second = close();
    await core.answerDiscard();
    await Promise.all([first, second]);
    expect(core.log).toEqual(['discard abc', 'destroy']);
  });

  it('still closes when the discard fails', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const core = fakeCore(true);
    const closed = createCloser('abc', core.ops)();
    await core.answerDiscard();
    await closed;
    expect(core.log).toEqual(['discard abc', 'destroy']);
    expect(logged).toHaveBeenCalledOnce();
    logged.mockRestore();
  });
});
