import { describe, expect, it } from 'vitest';
import { fakeKeyWindow } from '../testing/teclado';
import { watchSuperKey, windowsKeyDown } from './tecla-super';

describe('watchSuperKey', () => {
  it.each([['Super'], ['Meta'], ['OS']])('%s down counts as the Windows key until it is released', (name) => {
    const w = fakeKeyWindow();
    const superKey = watchSuperKey(w.target);
    expect(superKey.held()).toBe(false);
    w.down(name);
    w.down('s');
    expect(superKey.held()).toBe(true);
    w.up('s');
    expect(superKey.held()).toBe(true);
    w.up(name);
    expect(superKey.held()).toBe(false);
  });

  it('forgets the key when the window loses the focus, whose release the page never sees', () => {
    const w = fakeKeyWindow();
    const superKey = watchSuperKey(w.target);
    w.down('Super');
    w.blur();
    expect(superKey.held()).toBe(false);
  });

  it('ignores other keys and, once stopped, every key', () => {
    const w = fakeKeyWindow();
    const superKey = watchSuperKey(w.target);
    for (const name of ['Control', 'Shift', 'Alt', 's', 'Escape']) w.down(name);
    expect(superKey.held()).toBe(false);
    superKey.stop();
    w.down('Super');
    expect(superKey.held()).toBe(false);
  });

  it('takes the engine at its word when it does set metaKey', () => {
    const superKey = watchSuperKey(new EventTarget());
    expect(windowsKeyDown({ metaKey: true }, superKey)).toBe(true);
    expect(windowsKeyDown({ metaKey: false }, superKey)).toBe(false);
  });
});
