import type { AiTask } from '../../../shared/types';
import { type AiTabState, isProcessing, selectedTask } from './tasks';

// The tab's texts are the product's own Chinese and read the same in every interface language.

export type StatusTone = 'completed' | 'processing' | 'failed';
export type StatusIcon = 'spinning' | 'alert' | 'picture';

export const NO_TASK_TITLE = 'AI 整理';

export function statusTone(task: AiTask): StatusTone {
  if (task.status === 'completed') return 'completed';
  if (isProcessing(task)) return 'processing';
  return 'failed';
}

export const STATUS_TEXT: Readonly<Record<StatusTone, string>> = {
  completed: '已完成',
  processing: '正在处理',
  failed: '失败',
};

export function statusIcon(task: AiTask | null): StatusIcon {
  if (task === null) return 'picture';
  const tone = statusTone(task);
  return tone === 'processing' ? 'spinning' : tone === 'failed' ? 'alert' : 'picture';
}

const pad = (value: number) => String(value).padStart(2, '0');

const RFC3339 = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/i;

// The core writes up to nine fraction digits, more than every engine's date parser takes.
function parseInstant(instant: string): Date {
  const parts = RFC3339.exec(instant);
  if (parts === null) return new Date(Number.NaN);
  const millis = (parts[2] ?? '').slice(0, 3).padEnd(3, '0');
  return new Date(`${parts[1]}.${millis}${parts[3].toUpperCase()}`);
}

/** The creation instant in the user's time zone; a text that is no instant is shown as it is. */
export function formatCreatedAt(instant: string): string {
  const date = parseInstant(instant);
  if (Number.isNaN(date.getTime())) return instant;
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
  );
}

export const attemptText = (task: AiTask) => `第 ${task.attempt} 次生成`;
export const countText = (count: number) => `${count} 个任务`;
export const originalLabel = (task: AiTask | null) => (task?.multiImage ? '查看全部原图' : '查看原图');
export const retryLabel = (task: AiTask | null) => (task?.recoverable ? '继续处理' : '重新生成');

export type Stage =
  | { kind: 'picture'; url: string }
  | { kind: 'status'; icon: StatusIcon; text: string; hint: string | null };

export function stageView(state: AiTabState): Stage {
  const task = selectedTask(state);
  if (task !== null && state.preview?.taskId === task.id) return { kind: 'picture', url: state.preview.url };
  if (task === null) return { kind: 'status', icon: 'picture', text: '暂无任务', hint: '截图后点击 AI 整理，结果会显示在这里' };
  if (isProcessing(task)) return { kind: 'status', icon: 'spinning', text: '正在理解截图并重新编排…', hint: null };
  const text = task.error ?? (task.resultPath !== null ? '正在加载本地图片…' : '没有可显示的结果');
  return { kind: 'status', icon: statusIcon(task), text, hint: null };
}

/** The loading or action failure, else the shown result's own failure. */
export function errorLine(state: AiTabState): string | null {
  if (state.error !== null) return state.error;
  const task = selectedTask(state);
  return task !== null && state.preview?.taskId === task.id ? task.error : null;
}

/** A tile's picture: the stage's own for the selected task, else the tile's thumbnail. */
export function tilePicture(state: AiTabState, task: AiTask): string | null {
  if (task.id === selectedTask(state)?.id) return state.preview?.taskId === task.id ? state.preview.url : null;
  return state.thumbnails.get(task.id) ?? null;
}
