import { attempt, strictErrorText } from '../../../shared/errors';
import { createListeners } from '../../../shared/listeners';
import type { AiTask } from '../../../shared/types';

export type AiAction = 'original' | 'delete' | 'retry' | 'copy' | 'save';

export interface Preview {
  taskId: string;
  url: string;
}

export interface AiTabState {
  tasks: readonly AiTask[];
  selectedId: string | null;
  error: string | null;
  preview: Preview | null;
  /** object URLs of the other tiles' pictures, by task id */
  thumbnails: ReadonlyMap<string, string>;
  busy: boolean;
  enlarged: boolean;
}

export interface AiTabDeps {
  list: () => Promise<AiTask[]>;
  resultBytes: (id: string) => Promise<ArrayBuffer>;
  commands: Readonly<Record<AiAction, (id: string) => Promise<unknown>>>;
  /** subscribes to the task-updated event */
  listen: (handler: () => void) => Promise<() => void>;
  createUrl: (bytes: ArrayBuffer) => string;
  revokeUrl: (url: string) => void;
}

export interface AiTabStore {
  getState(): AiTabState;
  subscribe(listener: () => void): () => void;
  /** subscribes to the event and loads the list, from a clean state */
  start(): void;
  load(): Promise<void>;
  select(id: string): void;
  act(action: AiAction): Promise<void>;
  /** the tile of this task came near the strip's visible part */
  tileSeen(id: string): void;
  setEnlarged(open: boolean): void;
  /** drops the list, every picture and every answer still on its way */
  stop(): void;
}

const INITIAL: AiTabState = {
  tasks: [],
  selectedId: null,
  error: null,
  preview: null,
  thumbnails: new Map(),
  busy: false,
  enlarged: false,
};

export function selectedTask(state: Pick<AiTabState, 'tasks' | 'selectedId'>): AiTask | null {
  return state.tasks.find((task) => task.id === state.selectedId) ?? state.tasks[0] ?? null;
}

export function isProcessing(task: AiTask): boolean {
  return task.status === 'processing';
}

export function actionEnabled(state: AiTabState, action: AiAction): boolean {
  const task = selectedTask(state);
  if (state.busy || task === null) return false;
  switch (action) {
    case 'original':
      return true;
    case 'delete':
    case 'retry':
      return !isProcessing(task);
    case 'copy':
    case 'save':
      return task.resultPath !== null;
  }
}

// A picture belongs to one result file: a retry that completes names a new file, and the old
// picture must not stand in for it.
const pictureKey = (task: AiTask | null) => (task?.resultPath != null ? `${task.id}\n${task.resultPath}` : null);

export function createAiTabStore(deps: AiTabDeps): AiTabStore {
  let state: AiTabState = INITIAL;
  const listeners = createListeners();
  // Moved by start() and stop(): an answer of an earlier showing of the tab is dropped.
  let generation = 0;
  let running = false;
  let unlisten: (() => void) | null = null;
  // Moved by every list request: only the latest answer counts.
  let listTicket = 0;
  // Moved whenever the wanted preview changes, so a late picture of an earlier selection is dropped.
  let previewTicket = 0;
  let previewKey: string | null = null;
  // Re-entry guard of the actions, set at once: a second click can come before any render has
  // disabled the buttons.
  let acting = false;
  const seen = new Set<string>();
  // The result file each tile's picture was asked for, loaded or not; a failed one is not asked again.
  const thumbnailKeys = new Map<string, string>();

  const set = (change: Partial<AiTabState>) => {
    state = { ...state, ...change };
    listeners.notify();
  };

  const dropPreview = () => {
    previewTicket += 1;
    previewKey = null;
    if (state.preview) {
      deps.revokeUrl(state.preview.url);
      set({ preview: null });
    }
  };

  const syncPreview = () => {
    const task = selectedTask(state);
    const key = pictureKey(task);
    if (key === previewKey) return;
    dropPreview();
    if (task === null || key === null) return;
    previewKey = key;
    const ticket = previewTicket;
    attempt(() => deps.resultBytes(task.id)).then(
      (bytes) => {
        if (ticket === previewTicket) set({ preview: { taskId: task.id, url: deps.createUrl(bytes) } });
      },
      (failure: unknown) => {
        if (ticket === previewTicket) set({ error: strictErrorText(failure) });
      },
    );
  };

  const syncThumbnails = () => {
    const wanted = new Map<string, string>();
    for (const task of state.tasks) {
      const key = pictureKey(task);
      if (key !== null) wanted.set(task.id, key);
    }
    let thumbnails: Map<string, string> | null = null;
    for (const [id, key] of thumbnailKeys) {
      if (wanted.get(id) === key) continue;
      thumbnailKeys.delete(id);
      const url = state.thumbnails.get(id);
      if (url !== undefined) {
        deps.revokeUrl(url);
        thumbnails ??= new Map(state.thumbnails);
        thumbnails.delete(id);
      }
    }
    if (thumbnails !== null) set({ thumbnails });

    const selectedId = selectedTask(state)?.id;
    const session = generation;
    for (const [id, key] of wanted) {
      if (id === selectedId || !seen.has(id) || thumbnailKeys.has(id)) continue;
      thumbnailKeys.set(id, key);
      attempt(() => deps.resultBytes(id)).then(
        (bytes) => {
          if (session !== generation || thumbnailKeys.get(id) !== key || state.thumbnails.has(id)) return;
          set({ thumbnails: new Map(state.thumbnails).set(id, deps.createUrl(bytes)) });
        },
        // A tile without its picture shows its status icon; the user is looking at the stage.
        () => undefined,
      );
    }
  };

  const changeSelection = (id: string | null) => {
    if (id !== state.selectedId) set({ selectedId: id, error: null, enlarged: false });
    syncPreview();
    syncThumbnails();
  };

  const load = (): Promise<void> => {
    if (!running) return Promise.resolve();
    const ticket = ++listTicket;
    return attempt(deps.list).then(
      (tasks) => {
        if (ticket !== listTicket || !running) return;
        const list = Array.isArray(tasks) ? tasks : [];
        const keep = list.some((task) => task.id === state.selectedId);
        set({ tasks: list });
        changeSelection(keep ? state.selectedId : (list[0]?.id ?? null));
      },
      (failure: unknown) => {
        if (ticket === listTicket && running) set({ error: strictErrorText(failure) });
      },
    );
  };

  const stop = () => {
    running = false;
    generation += 1;
    listTicket += 1;
    acting = false;
    unlisten?.();
    unlisten = null;
    dropPreview();
    for (const url of state.thumbnails.values()) deps.revokeUrl(url);
    thumbnailKeys.clear();
    seen.clear();
    set({ ...INITIAL, thumbnails: new Map() });
  };

  return {
    getState: () => state,
    subscribe: listeners.subscribe,
    start() {
      if (running) stop();
      running = true;
      generation += 1;
      const session = generation;
      attempt(() => deps.listen(() => void load())).then(
        (unsubscribe) => {
          if (session === generation) unlisten = unsubscribe;
          else unsubscribe();
        },
        (failure: unknown) => console.error('ai: listen', failure),
      );
      void load();
    },
    load,
    select(id) {
      if (running && state.tasks.some((task) => task.id === id)) changeSelection(id);
    },
    async act(action) {
      if (acting || !running || !actionEnabled(state, action)) return;
      const task = selectedTask(state);
      if (task === null) return;
      acting = true;
      const session = generation;
      set({ busy: true, error: null });
      try {
        await attempt(() => deps.commands[action](task.id));
        if (session === generation) await load();
      } catch (failure) {
        if (session === generation) set({ error: strictErrorText(failure) });
      } finally {
        // A tab shown again meanwhile has a guard of its own by now.
        if (session === generation) {
          acting = false;
          set({ busy: false });
        }
      }
    },
    tileSeen(id) {
      if (!running || seen.has(id)) return;
      seen.add(id);
      syncThumbnails();
    },
    setEnlarged(open) {
      if (open !== state.enlarged && (!open || state.preview !== null)) set({ enlarged: open });
    },
    stop,
  };
}
