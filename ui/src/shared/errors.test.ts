import { describe, expect, it } from 'vitest';
import { attempt, errorText, strictErrorText } from './errors';

describe('errorText and strictErrorText', () => {
  // They differ only on an object that is not an Error but carries a message.
  it.each([
    ['the core text', 'texto del núcleo', 'texto del núcleo', 'texto del núcleo'],
    ['an Error', new Error('roto'), 'roto', 'roto'],
    ['an Error without text', new Error(), '', ''],
    ['a plain object with a message', { message: 'objeto' }, 'objeto', '[object Object]'],
    ['a plain object with a number for message', { message: 7 }, '7', '[object Object]'],
    ['a plain object without a message', { code: 1 }, '[object Object]', '[object Object]'],
    ['a number', 42, '42', '42'],
    ['null', null, 'null', 'null'],
    ['undefined', undefined, 'undefined', 'undefined'],
  ])('%s', (_name, error, loose, strict) => {
    expect(errorText(error)).toBe(loose);
    expect(strictErrorText(error)).toBe(strict);
  });
});

describe('attempt', () => {
  it('turns a call that throws before it has a promise into a rejection', async () => {
    const refusal = new Error('no page API');
    const answer = attempt(() => {
      throw refusal;
    });
    expect(answer).toBeInstanceOf(Promise);
    await expect(answer).rejects.toBe(refusal);
  });

  it('passes the call’s own promise through', async () => {
    await expect(attempt(() => Promise.resolve(5))).resolves.toBe(5);
    await expect(attempt(() => Promise.reject('auth_email'))).rejects.toBe('auth_email');
  });
});
