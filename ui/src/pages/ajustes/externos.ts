import { OUTPUT_RATIO_EVENT } from '../../shared/ipc';
import type { ShellEvent } from '../../shared/shell';
import { STYLE_SELECTED_EVENT } from '../../shared/styles-catalog';
import type { Settings } from '../../shared/types';
import type { SettingsChange, SettingsSaver } from './guardado';

// The settings that other windows store by themselves and then announce, with the key of each.
const ANNOUNCED: readonly (readonly [event: string, key: 'aiStyle' | 'aiOutputRatio'])[] = [
  [STYLE_SELECTED_EVENT, 'aiStyle'],
  [OUTPUT_RATIO_EVENT, 'aiOutputRatio'],
];

export type Listen = (event: string, handler: (e: ShellEvent) => void) => Promise<() => void>;

// The views send their whole record with every change, so they must hear of these before their
// next change, or they would write the older value back. Returns the stop for the view leaving.
export function followAnnouncedSettings(
  listen: Listen,
  adopt: (change: SettingsChange) => void,
  listenFailed: (error: unknown) => void,
): () => void {
  let active = true;
  const stops: (() => void)[] = [];
  for (const [event, key] of ANNOUNCED) {
    listen(event, (e) => {
      if (active && typeof e.payload === 'string' && e.payload !== '') adopt({ [key]: e.payload });
    }).then(
      (stop) => {
        if (active) stops.push(stop);
        else stop();
      },
      listenFailed,
    );
  }
  return () => {
    active = false;
    for (const stop of stops.splice(0)) stop();
  };
}

export interface ViewCopy {
  get(): Settings | null;
  set(record: Settings): void;
}

// Both into the view's copy, which the next change is merged into, and into the saver's own state
// (the queued record, reloads still running). A view with no copy yet takes it from its reload.
export function adoptInto(saver: SettingsSaver, copy: ViewCopy): (change: SettingsChange) => void {
  return (change) => {
    saver.adopt(change);
    const current = copy.get();
    if (current) copy.set({ ...current, ...change });
  };
}
