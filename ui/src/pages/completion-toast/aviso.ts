// What a showing of the toast says when it is not about an AI result, as the core answers
// completion_toast_notice: a title from the translation tables and a path shown as it is.
export interface ToastNotice {
  title: string;
  detail: string;
  failed: boolean;
}

// Anything else (null for an AI result, or an answer of another shape) is a plain showing.
export function readNotice(value: unknown): ToastNotice | null {
  if (typeof value !== 'object' || value === null) return null;
  const { title, detail, failed } = value as Record<string, unknown>;
  if (typeof title !== 'string' || typeof detail !== 'string' || typeof failed !== 'boolean') return null;
  return { title, detail, failed };
}
