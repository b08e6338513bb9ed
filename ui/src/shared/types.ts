export const EVENTS = {
  overlayShow: 'pavolkin://overlay-show',
  overlayWarm: 'pavolkin://overlay-warm',
  overlayPark: 'pavolkin://overlay-park',
  exportProgress: 'pavolkin://export-progress',
  settingsShown: 'pavolkin://settings-shown',
  trayMenuOpened: 'pavolkin://tray-menu-opened',
  screenNumber: 'pavolkin://screen-number',
  overlayMode: 'pavolkin://overlay-mode',
  overlayTakeScreen: 'pavolkin://overlay-take-screen',
  overlayEarlyInput: 'pavolkin://overlay-early-input',
  countdown: 'pavolkin://countdown',
  aiTaskUpdated: 'pavolkin://ai-task-updated',
} as const;

// The records below mirror the JSON that the core sends and reads; field names are the JSON keys.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type ThemeChoice = 'sistema' | 'claro' | 'oscuro';
export type LanguageChoice = 'sistema' | 'es' | 'en' | 'zh-CN';
export type CaptureFlow = 'toolbar' | 'instant';

export interface Settings {
  aiOutputRatio: string;
  aiStyle: string;
  autoUpdate: boolean;
  captureShortcut: string;
  saveDirectory: string;
  captureFlow: CaptureFlow;
  theme: ThemeChoice;
  language: LanguageChoice;
  copyAfterCapture: boolean;
  captureCursor: boolean;
  playSound: boolean;
  showMagnifier: boolean;
  startWithWindows: boolean;
  captureDelaySeconds: number;
  hideDesktopIcons: boolean;
  printScreenCapture: boolean;
  takeWinShiftS: boolean;
  onboarded: boolean;
  snippingKeyRestore: number | null;
  disabledHotkeysRestore: string | null;
}

export interface ShortcutStatus {
  capture: boolean;
  printScreen: boolean;
  winShiftS: boolean;
}

export interface PrintScreenState {
  enabled: boolean;
  active: boolean;
  takenByWindows: boolean;
}

export interface TrayMenuInfo {
  version: string;
  captureShortcut: string;
}

export type TrayMenuAction = 'capture' | 'folder' | 'settings' | 'quit';

export type CaptureAction = 'pin' | 'copy' | 'save' | 'edit' | 'text' | 'save_as';

export interface CaptureResult {
  path: string | null;
  copied: boolean;
  width: number;
  height: number;
}

export interface PuntoAnotacion {
  x: number;
  y: number;
}

export type AnotacionKind =
  | 'box'
  | 'rounded_box'
  | 'ellipse'
  | 'line'
  | 'arrow'
  | 'highlight'
  | 'step'
  | 'text'
  | 'brush'
  | 'mosaic'
  | 'mosaic_box'
  | 'blur';

export interface Anotacion {
  kind: AnotacionKind | string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color?: string;
  text?: string;
  points?: PuntoAnotacion[];
  size?: number | null;
  rotation?: number | null;
}

export interface MonitorInfo {
  id: number;
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number | null;
  isPrimary: boolean;
}

export interface WindowCandidate {
  title: string;
  rect: Rect;
}

export interface OverlayPayload {
  monitor: MonitorInfo;
  generation: number;
  windows: WindowCandidate[];
  settings: Settings;
  screenNumber: number;
  screenCount: number;
  lastRegion: Rect | null;
}

export interface SessionInfo {
  id: string;
  region: Rect;
  imagePath: string;
}

export interface CacheStats {
  bytes: number;
  sessions: number;
}

export interface Recorte {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface ExportRequest {
  sessionId: string;
  format: 'png' | 'jpg';
  width: number;
  height: number;
  quality: number;
  margin?: number;
  background?: string;
  shadow?: boolean;
  annotations?: Anotacion[];
  crop?: Recorte | null;
  file?: string | null;
  destination?: string | null;
  copyToClipboard: boolean;
}

export interface ExportResult {
  path: string;
  bytes: number;
  copied: boolean;
  copyError: string | null;
  elapsedMs: number;
}

export interface ExportProgress {
  stage: string;
  done: number;
  total: number;
}

export interface CollectionStatus {
  active: boolean;
  count: number;
}

export interface AiTask {
  id: string;
  ownerId: string | null;
  status: 'processing' | 'completed' | 'failed' | string;
  createdAt: string;
  updatedAt: string;
  originalPath: string;
  originalPaths: string[];
  multiImage: boolean;
  outputRatio: string;
  promptProfile: string;
  outputLanguage: string;
  resultPath: string | null;
  error: string | null;
  attempt: number;
  remoteJobId: string | null;
  recoverable: boolean;
  pendingRegeneration: boolean;
}

export interface RecordingStatus {
  id: string;
  phase: string;
  elapsedMs: number;
  countdown: number;
  width: number;
  height: number;
  systemAudio: boolean;
  microphone: boolean;
  path: string | null;
  error: string | null;
}

export type RecordingAction = 'pause' | 'resume' | 'stop' | 'cancel';

/** The signed-in account as the core shows it to the pages. */
export interface AccountSummary {
  id: string;
  /** the e-mail address; empty when the service gave none */
  address: string;
  provider: string;
}

export interface PasswordReset {
  /** false when the other sessions of the account could not all be ended */
  sessionsCleared: boolean;
}

/**
 * Where the core's update work stands. `phase` is one of "checking", "current", "downloading",
 * "ready", "installing", "error", or empty before the core has set any status.
 */
export interface UpdateStatus {
  phase: string;
  message: string;
  /** the release concerned; empty when none is */
  version: string;
}
