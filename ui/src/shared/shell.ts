// Typed access to the API that the program injects into every page before its scripts run.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

// A close request a page listens for; unless a handler prevents it, the window is destroyed
// once the handlers are done.
export interface CloseRequest extends ShellEvent<null> {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface ShellWindow {
  hide(): Promise<void>;
  show(): Promise<void>;
  /** Asks to close, as the window manager's close button does. */
  close(): Promise<void>;
  /** Removes the window at once, asking no one. */
  destroy(): Promise<void>;
  setFocus(): Promise<void>;
  startDragging(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  setDecorations(on: boolean): Promise<void>;
  setTitle(title: string): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  /**
   * For a page marked `<meta name="glimmora-first-paint" content="ready">`: its first view is
   * ready to be seen, and the program may show the window once that view has been painted.
   */
  ready(): Promise<void>;
  onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): Promise<() => void>;
}

export interface ShellApi {
  label: string;
  invoke(cmd: string, args?: object | Uint8Array | ArrayBuffer): Promise<any>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  window: ShellWindow;
  convertFileSrc(path: string): string;
}

declare global {
  var __GLIMMORA__: ShellApi | undefined;
}

// A page opened outside the program (a plain browser, a unit test without a fake) has no API;
// saying so by name beats a "cannot read properties of undefined" deep inside a handler.
export function shell(): ShellApi {
  const api = globalThis.__GLIMMORA__;
  if (!api) {
    throw new Error('window.__GLIMMORA__ is missing: this page only runs inside the Glimmora program');
  }
  return api;
}

export function invoke<T = unknown>(cmd: string, args?: object | Uint8Array | ArrayBuffer): Promise<T> {
  return shell().invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void> {
  return shell().listen(event, handler as (e: ShellEvent) => void);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return shell().emit(event, payload);
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return shell().emitTo(label, event, payload);
}

export function currentWindow(): ShellWindow {
  return shell().window;
}

// Moves the current window with the pointer from the press that is still held.
export function startDragging(): Promise<void> {
  return shell().window.startDragging();
}

export function windowLabel(): string {
  return shell().label;
}

export function convertFileSrc(path: string): string {
  return shell().convertFileSrc(path);
}
