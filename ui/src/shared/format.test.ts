import { describe, expect, it } from 'vitest';
import { clamp, formatBytes } from './format';

const GB = 1024 ** 3;

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5242880, '5.0 MB'],
    [GB - 1, '1024.0 MB'],
    [GB, '1.0 GB'],
    [5.5 * GB, '5.5 GB'],
  ])('%d → %s', (count, text) => {
    expect(formatBytes(count)).toBe(text);
  });
});

describe('clamp', () => {
  it.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
    [5, 10, 0, 0],
  ])('clamp(%d, %d, %d) → %d', (value, min, max, expected) => {
    expect(clamp(value, min, max)).toBe(expected);
  });
});
