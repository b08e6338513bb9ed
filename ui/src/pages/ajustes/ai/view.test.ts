import { describe, expect, it } from 'vitest';
import type { AiTask } from '../../../shared/types';
import { STATUS_TEXT, attemptText, countText, formatCreatedAt, statusTone } from './view';

describe('AI tab labels', () => {
  it('writes the creation instant in local time, and an unreadable one as it is', () => {
    const local = new Date(2025, 0, 2, 3, 4, 5, 600);
    expect(formatCreatedAt(local.toISOString())).toBe('2025-01-02 03:04:05');
    expect(formatCreatedAt('2025-11-30T23:59:59.000000500+00:00')).toBe(
      formatCreatedAt(new Date(Date.UTC(2025, 10, 30, 23, 59, 59)).toISOString()),
    );
    expect(formatCreatedAt('2025-11-30T23:59:59+05:30')).toBe(
      formatCreatedAt(new Date(Date.UTC(2025, 10, 30, 18, 29, 59)).toISOString()),
    );
    expect(formatCreatedAt('ayer')).toBe('ayer');
    expect(formatCreatedAt('1733000000')).toBe('1733000000');
  });

  it.each([
    ['completed', '已完成'],
    ['processing', '正在处理'],
    ['failed', '失败'],
    ['', '失败'],
    ['Completed', '失败'],
  ])('status %j reads %s', (status, text) => {
    expect(STATUS_TEXT[statusTone({ status } as AiTask)]).toBe(text);
  });

  it('counts tasks and attempts in the tab\'s own words', () => {
    expect(countText(0)).toBe('0 个任务');
    expect(attemptText({ attempt: 3 } as AiTask)).toBe('第 3 次生成');
  });
});
