import { describe, expect, it, vi } from 'vitest';
import { createHeightReporter } from './altura';

describe('tray menu height report', () => {
  it.each([
    { measured: [120.2], sent: [121] },
    { measured: [150, 150], sent: [150] },
    { measured: [150, 182, 182], sent: [150, 182] },
    { measured: [79], sent: [] },
    { measured: [79.5], sent: [80] },
    { measured: [Number.NaN, 0, 120], sent: [120] },
    { measured: [150, 79, 150], sent: [150] },
  ])('measured $measured → sends $sent', ({ measured, sent }) => {
    const send = vi.fn();
    const report = createHeightReporter(send);
    measured.forEach((height) => report(height));
    expect(send.mock.calls.map(([height]) => height)).toEqual(sent);
  });
});
