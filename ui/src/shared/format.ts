const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(count: number): string {
  if (count < KB) return `${count} B`;
  if (count < MB) return `${Math.round(count / KB)} KB`;
  if (count < GB) return `${(count / MB).toFixed(1)} MB`;
  return `${(count / GB).toFixed(1)} GB`;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(min, value), max);
}
