import { describe, expect, it } from 'vitest';
import { startingSeconds } from './segundos';

describe('startingSeconds', () => {
  it.each([
    ['3', 3],
    ['2.7', 2],
    ['abc', 0],
    ['-1', 0],
    ['0', 0],
    ['', 0],
    ['Infinity', 0],
    [null, 0],
  ])('%s → %d', (raw, seconds) => {
    expect(startingSeconds(raw)).toBe(seconds);
  });
});
