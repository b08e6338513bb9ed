import { vi } from 'vitest';
import type { ShellApi } from '../shared/shell';

// Small stand-ins for the browser objects the shared modules touch at load time, so the modules
// can be loaded afresh under each case without a DOM.

export interface FakeRoot {
  attributes: Map<string, string>;
  setAttribute(name: string, value: string): void;
  getAttribute(name: string): string | null;
}

export function installRoot(): FakeRoot {
  const attributes = new Map<string, string>();
  const root: FakeRoot = {
    attributes,
    setAttribute: (name, value) => void attributes.set(name, String(value)),
    getAttribute: (name) => attributes.get(name) ?? null,
  };
  vi.stubGlobal('document', { documentElement: root });
  return root;
}

export interface FakeStorage {
  values: Map<string, string>;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// `broken` makes every access throw, as storage does when the page's origin may not use it.
export function installStorage(initial: Record<string, string> = {}, broken = false): FakeStorage {
  const values = new Map(Object.entries(initial));
  const storage: FakeStorage = {
    values,
    getItem(key) {
      if (broken) throw new Error('storage unavailable');
      return values.get(key) ?? null;
    },
    setItem(key, value) {
      if (broken) throw new Error('storage unavailable');
      values.set(key, value);
    },
  };
  vi.stubGlobal('localStorage', storage);
  return storage;
}

export interface FakeMedia {
  matches: boolean;
  change(matches: boolean): void;
}

export function installColorScheme(dark: boolean): FakeMedia {
  const listeners = new Set<() => void>();
  const media = {
    matches: dark,
    addEventListener: (_type: string, listener: () => void) => void listeners.add(listener),
    change(matches: boolean) {
      media.matches = matches;
      for (const listener of listeners) listener();
    },
  };
  vi.stubGlobal('matchMedia', (query: string) => {
    if (query !== '(prefers-color-scheme: dark)') throw new Error(`unexpected media query ${query}`);
    return media;
  });
  return media;
}

export interface ShellCall {
  cmd: string;
  args: unknown;
}

// A shell whose invoke records every call and answers with `answer`.
export function installShell(answer: (cmd: string, args: unknown) => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: ShellCall[] = [];
  const noop = () => Promise.resolve();
  const api: ShellApi = {
    label: 'test',
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    listen: () => Promise.resolve(() => {}),
    emit: noop,
    emitTo: noop,
    window: {
      hide: noop,
      show: noop,
      close: noop,
      destroy: noop,
      setFocus: noop,
      startDragging: noop,
      minimize: noop,
      toggleMaximize: noop,
      setDecorations: noop,
      setTitle: noop,
      setSize: noop,
      ready: noop,
      onCloseRequested: () => Promise.resolve(() => {}),
    },
    convertFileSrc: (path) => `asset://localhost/${path}`,
  };
  vi.stubGlobal('__GLIMMORA__', api);
  return calls;
}
