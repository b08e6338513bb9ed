import { useSyncExternalStore } from 'react';
import { EN } from './i18n-en';
import { ZH } from './i18n-zh';
import { invoke, listen } from './shell';
import type {
  AccountSummary,
  AiTask,
  Anotacion,
  CacheStats,
  CaptureAction,
  CaptureFlow,
  CaptureResult,
  CollectionStatus,
  ExportRequest,
  ExportResult,
  OverlayPayload,
  PasswordReset,
  PrintScreenState,
  RecordingAction,
  RecordingStatus,
  Rect,
  SessionInfo,
  Settings,
  ShortcutStatus,
  TrayMenuAction,
  TrayMenuInfo,
  UpdateStatus,
} from './types';

export { EN } from './i18n-en';
export { ZH } from './i18n-zh';
export { invoke, listen, emit, emitTo, currentWindow, startDragging, windowLabel, convertFileSrc, shell } from './shell';
export type { ShellApi, ShellEvent, ShellWindow } from './shell';

export const OUTPUT_RATIO_EVENT = 'glimmora://output-ratio';
export const COLLECTION_EVENT = 'glimmora://collection';
/** The sign-in may have changed (payload null): pages that show the account ask again. */
export const AUTH_CHANGED_EVENT = 'glimmora://auth-changed';
/** Payload: the new `UpdateStatus`, sent to every window each time the core sets one. */
export const UPDATE_STATUS_EVENT = 'glimmora://update-status';

// ---------------------------------------------------------------------------------------------
// Language

const LANGUAGE_KEY = 'pavolkin.idioma';
const EN_TABLE = new Map(EN);
const ZH_TABLE = new Map(ZH);

// Storage can throw (disabled storage, opaque origins); both directions degrade to "nothing kept".
function readStoredLanguage(): string {
  try {
    const stored = globalThis.localStorage?.getItem(LANGUAGE_KEY);
    return stored === 'es' || stored === 'en' || stored === 'zh-CN' ? stored : 'sistema';
  } catch {
    return 'sistema';
  }
}

function resolveLanguage(choice: string): string {
  if (choice !== 'sistema') return choice;
  const browser = (globalThis.navigator?.language || 'en').toLowerCase();
  if (browser.startsWith('zh')) return 'zh-CN';
  if (browser.startsWith('es')) return 'es';
  return 'en';
}

function markRoot(language: string): void {
  globalThis.document?.documentElement?.setAttribute('lang', language);
}

let languageChoice = readStoredLanguage();
let resolvedLanguage = resolveLanguage(languageChoice);
const languageListeners = new Set<() => void>();
markRoot(resolvedLanguage);

export function currentLanguage(): string {
  return resolvedLanguage;
}

export function currentLanguageChoice(): string {
  return languageChoice;
}

export function setLanguage(choice: string): void {
  languageChoice = choice;
  resolvedLanguage = resolveLanguage(choice);
  markRoot(resolvedLanguage);
  try {
    globalThis.localStorage?.setItem(LANGUAGE_KEY, choice);
  } catch {
    // The page still switches; only a later page loses the choice until its settings arrive.
  }
  for (const listener of [...languageListeners]) listener();
}

export function subscribeLanguage(listener: () => void): () => void {
  languageListeners.add(listener);
  return () => {
    languageListeners.delete(listener);
  };
}

export type TranslateParams = Record<string, string | number>;

export function translate(source: string, params?: TranslateParams): string {
  let text =
    resolvedLanguage === 'es'
      ? source
      : ((resolvedLanguage === 'zh-CN' ? ZH_TABLE : EN_TABLE).get(source) ?? source);
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

export function useTranslate(): typeof translate {
  useSyncExternalStore(subscribeLanguage, currentLanguage);
  return translate;
}

// ---------------------------------------------------------------------------------------------
// Command wrappers, named after their commands: positional parameters, sent under the
// command's own keys.

function call<T>(cmd: string, args: object = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

// Fire-and-forget reports whose failure must never surface in the page.
function quietly(promise: Promise<unknown>): Promise<void> {
  return promise.then(
    () => undefined,
    () => undefined,
  );
}

export const set_settings_material = (enabled: boolean, dark: boolean) =>
  call<boolean>('set_settings_material', { enabled, dark });
export const set_ai_output_ratio = (ratio: string) => call<string>('set_ai_output_ratio', { ratio });

export const collection_status = () => call<CollectionStatus>('collection_status');
export const collection_begin = () => call<CollectionStatus>('collection_begin');
export const collection_next = (region: Rect, annotations: Anotacion[]) =>
  call<CollectionStatus>('collection_next', { region, annotations });
export const collection_done = (region: Rect | null | undefined, annotations: Anotacion[] = []) =>
  call<AiTask>('collection_done', { region, annotations });
export const collection_exit = () => call<null>('collection_exit');
export const collection_ready = () => call<null>('collection_ready');
export const collection_resume = () => call<null>('collection_resume');

export const overlay_bootstrap = (monitorId: number) => call<OverlayPayload>('overlay_bootstrap', { monitorId });
export const capture_still = (region: Rect, action: CaptureAction, annotations: Anotacion[] = []) =>
  call<CaptureResult>('capture_still', { region, action, annotations });
export const capture_all_screens = (action: CaptureAction) => call<CaptureResult>('capture_all_screens', { action });
export const freeze_png = (monitorId: number) => call<ArrayBuffer>('freeze_png', { monitorId });
export const freeze_bytes = (monitorId: number) => call<ArrayBuffer>('freeze_bytes', { monitorId });
export const overlay_listo = (monitorId: number, generation: number) =>
  quietly(call('overlay_listo', { monitorId, generation }));
export const cancel_capture = (generation?: number) =>
  call<null>('cancel_capture', generation === undefined ? {} : { generation });
export const crono_marca = (etapa: string) => quietly(call('crono_marca', { etapa }));
export const copy_color = (color: string) => call<null>('copy_color', { color });

export const submit_ai_task = (region: Rect, annotations: Anotacion[], generation: number) =>
  call<AiTask>('submit_ai_task', { region, annotations, generation });
export const list_ai_tasks = () => call<AiTask[]>('list_ai_tasks');
export const retry_ai_task = (id: string) => call<AiTask>('retry_ai_task', { id });
export const delete_ai_task = (id: string) => call<null>('delete_ai_task', { id });
export const copy_ai_result = (id: string) => call<null>('copy_ai_result', { id });
export const ai_result_bytes = (id: string) => call<ArrayBuffer>('ai_result_bytes', { id });
export const save_ai_result_as = (id: string) => call<string | null>('save_ai_result_as', { id });
export const open_ai_original = (id: string) => call<null>('open_ai_original', { id });

export const copy_pinned = (path: string) => call<null>('copy_pinned', { path });
export const save_pinned = (path: string) => call<string>('save_pinned', { path });
export const pinned_text = (path: string) => call<null>('pinned_text', { path });

export const session_info = (sessionId: string) => call<SessionInfo>('session_info', { sessionId });
export const discard_session = (sessionId: string) => call<null>('discard_session', { sessionId });
export const export_media = (request: ExportRequest) => call<ExportResult>('export_media', { request });
export const cache_stats = () => call<CacheStats>('cache_stats');
export const clear_cache = () => call<CacheStats>('clear_cache');

export const get_settings = () => call<Settings>('get_settings');
export const set_settings = (settings: Settings, retry = false) =>
  call<Settings>('set_settings', retry === true ? { settings, retryShortcuts: true } : { settings });
export const set_capture_flow = (flow: CaptureFlow) => call<null>('set_capture_flow', { flow });
export const open_settings = () => call<null>('open_settings');

export const pick_directory = (directory?: string | null) =>
  call<string | null>('pick_directory', { directory: directory ?? null });
export const pick_save_file = (extension: string, directory?: string | null) =>
  call<string | null>('pick_save_file', { extension, directory: directory ?? null });
export const reveal_in_explorer = (path: string) => call<null>('reveal_in_explorer', { path });
export const open_folder = (path: string) => call<null>('open_folder', { path });

export const shortcut_status = () => call<ShortcutStatus>('shortcut_status');
export const print_screen_state = () => call<PrintScreenState>('print_screen_state');
export const use_print_screen = (enabled: boolean) => call<PrintScreenState>('use_print_screen', { enabled });
export const use_win_shift_s = (enabled: boolean) => call<boolean>('use_win_shift_s', { enabled });
export const open_windows_apps = () => call<null>('open_windows_apps');
export const remove_snipping_tool = () => call<boolean>('remove_snipping_tool');
export const restart_shell = () => call<ShortcutStatus>('restart_shell');
export const quit_app = () => call<null>('quit_app');

export const tray_menu_state = () => call<TrayMenuInfo>('tray_menu_state');
export const tray_menu_action = (action: TrayMenuAction) => call<null>('tray_menu_action', { action });
export const resize_tray_menu = (height: number) => call<null>('resize_tray_menu', { height });

export const scroll_begin = (region: Rect) => call<null>('scroll_begin', { region });
export const ocr_result_text = () => call<string>('ocr_result_text');
export const ocr_result_copy = (text: string) => call<null>('ocr_result_copy', { text });

export const recording_prepare = (region: Rect) => call<null>('recording_prepare', { region });
export const recording_status = () => call<RecordingStatus | null>('recording_status');
export const recording_start = (id: string, systemAudio: boolean, microphone: boolean) =>
  call<null>('recording_start', { id, systemAudio, microphone });
export const recording_control = (id: string, action: RecordingAction) =>
  call<null>('recording_control', { id, action });
export const recording_save_as = (id: string) => call<null>('recording_save_as', { id });

// A failed sign-in command answers a bare code such as "auth_email"; a failed credits command
// answers the text to show.
export const auth_session = () => call<AccountSummary | null>('auth_session');
export const auth_sign_out = () => call<null>('auth_sign_out');
export const auth_sign_in = (email: string, password: string) =>
  call<AccountSummary>('auth_sign_in', { email, password });
export const auth_sign_up = (email: string, password: string) => call<null>('auth_sign_up', { email, password });
export const auth_verify_signup = (email: string, code: string) =>
  call<AccountSummary>('auth_verify_signup', { email, code });
export const auth_resend_signup = (email: string) => call<null>('auth_resend_signup', { email });
export const auth_send_recovery = (email: string) => call<null>('auth_send_recovery', { email });
export const auth_verify_recovery = (email: string, code: string) =>
  call<null>('auth_verify_recovery', { email, code });
export const auth_reset_password = (password: string) => call<PasswordReset>('auth_reset_password', { password });
export const auth_cancel_flow = () => call<null>('auth_cancel_flow');
// The balance is the credits service's own answer, passed through untouched: read it defensively.
export const account_credits = () => call<unknown>('account_credits');
export const open_credit_checkout = (quantity: number) => call<null>('open_credit_checkout', { quantity });

// The update answers come from the core's JSON writer; read them defensively all the same.
export const update_status = () => call<UpdateStatus>('update_status');
export const check_updates = () => call<UpdateStatus>('check_updates');
/** A success ends the program with the page; a refusal rejects with the core's text. */
export const restart_to_update = () => call<null>('restart_to_update');
export const listen_update_status = (handler: (payload: unknown) => void) =>
  listen<unknown>(UPDATE_STATUS_EVENT, (e) => handler(e.payload));
