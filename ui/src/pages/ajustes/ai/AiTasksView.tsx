import { motion, useReducedMotion } from 'framer-motion';
import { CircleAlert, Copy, Download, Eye, Image, Maximize2, RefreshCw, Trash2, X } from 'lucide-react';
import { type ReactNode, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import {
  ai_result_bytes,
  copy_ai_result,
  delete_ai_task,
  list_ai_tasks,
  listen,
  open_ai_original,
  retry_ai_task,
  save_ai_result_as,
} from '../../../shared/ipc';
import { EVENTS, type AiTask } from '../../../shared/types';
import { createTileWatcher, stripScrollTarget, type TileWatcher } from './strip';
import { type AiAction, type AiTabState, type AiTabStore, actionEnabled, createAiTabStore, selectedTask } from './tasks';
import {
  NO_TASK_TITLE,
  STATUS_TEXT,
  type StatusIcon,
  attemptText,
  countText,
  errorLine,
  formatCreatedAt,
  originalLabel,
  retryLabel,
  stageView,
  statusIcon,
  statusTone,
  tilePicture,
} from './view';

function createStore(): AiTabStore {
  return createAiTabStore({
    list: list_ai_tasks,
    resultBytes: ai_result_bytes,
    commands: {
      original: open_ai_original,
      delete: delete_ai_task,
      retry: retry_ai_task,
      copy: copy_ai_result,
      save: save_ai_result_as,
    },
    listen: (handler) => listen(EVENTS.aiTaskUpdated, handler),
    createUrl: (bytes) => URL.createObjectURL(new Blob([bytes], { type: 'image/png' })),
    revokeUrl: (url) => URL.revokeObjectURL(url),
  });
}

// The AI tab: the selected task's result on a stage, its actions, and a strip of every task.
export function AiTasksView() {
  const [store] = useState(createStore);
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);

  const task = selectedTask(state);
  const error = errorLine(state);

  return (
    <div className="flex min-w-0 flex-col gap-3">
      <Header task={task} />
      <StageArea state={state} store={store} task={task} />
      <ActionRow state={state} store={store} task={task} />
      {error !== null ? (
        <div
          role="alert"
          className="rounded-lg border border-red-500/40 bg-red-500/10 px-3.5 py-2 text-[12px] leading-[1.45] text-red-300 select-text"
        >
          {error}
        </div>
      ) : null}
      <Strip state={state} store={store} />
      {state.enlarged && state.preview !== null ? (
        <Enlarged url={state.preview.url} onClose={() => store.setEnlarged(false)} />
      ) : null}
    </div>
  );
}

function Header(props: { task: AiTask | null }) {
  const { task } = props;
  return (
    <div className="flex min-h-7 items-center gap-3">
      {task !== null ? (
        <>
          <span className="text-[13px] font-semibold text-titulo tabular-nums">{formatCreatedAt(task.createdAt)}</span>
          <StatusLabel task={task} />
          <span className="ml-auto text-[12px] text-apagado">{attemptText(task)}</span>
        </>
      ) : (
        <span className="text-[13px] font-semibold text-titulo">{NO_TASK_TITLE}</span>
      )}
    </div>
  );
}

const DOT: Readonly<Record<ReturnType<typeof statusTone>, string>> = {
  completed: 'bg-emerald-500',
  processing: 'bg-sky-500',
  failed: 'bg-red-500',
};

function StatusLabel(props: { task: AiTask }) {
  const tone = statusTone(props.task);
  return (
    <span className="inline-flex shrink-0 items-center gap-1.5 text-[11.5px] text-suave">
      <span aria-hidden="true" className={`size-1.5 rounded-full ${DOT[tone]}`} />
      {STATUS_TEXT[tone]}
    </span>
  );
}

function StatusGlyph(props: { icon: StatusIcon; size: number }) {
  const { icon, size } = props;
  if (icon === 'spinning') return <RefreshCw size={size} aria-hidden="true" className="motion-safe:animate-spin text-marca" />;
  if (icon === 'alert') return <CircleAlert size={size} aria-hidden="true" className="text-red-400" />;
  return <Image size={size} aria-hidden="true" className="text-tenue" />;
}

function StageArea(props: { state: AiTabState; store: AiTabStore; task: AiTask | null }) {
  const { state, store, task } = props;
  const reduceMotion = useReducedMotion();
  const stage = stageView(state);
  const processing = task !== null && statusTone(task) === 'processing';
  // A status text taller than the stage scrolls from its first line: centring by the item's own
  // auto margins gives way when it does not fit, where centring by the box would cut both ends.
  return (
    <div
      aria-busy={processing}
      onClick={stage.kind === 'picture' ? () => store.setEnlarged(true) : undefined}
      className={`ai-image-stage relative flex rounded-[9px] border border-linea-fuerte bg-[var(--settings-card)] p-3 ${
        stage.kind === 'picture' ? 'ai-preview-clickable items-center justify-center overflow-hidden' : 'overflow-y-auto'
      }`}
    >
      {stage.kind === 'picture' ? (
        <>
          <motion.img
            key={stage.url}
            src={stage.url}
            alt="AI 整理结果"
            draggable={false}
            initial={reduceMotion ? false : { opacity: 0 }}
            animate={{ opacity: 1 }}
            transition={{ duration: reduceMotion ? 0 : 0.16 }}
            className="max-h-full max-w-full rounded-md object-contain"
          />
          <button
            type="button"
            aria-label="放大预览"
            onClick={(event) => {
              event.stopPropagation();
              store.setEnlarged(true);
            }}
            className="ai-action absolute top-2.5 right-2.5 inline-flex size-8 items-center justify-center rounded-md border border-linea-fuerte bg-flotante/80 text-suave hover:text-titulo"
          >
            <Maximize2 size={15} aria-hidden="true" />
          </button>
        </>
      ) : (
        <div className="m-auto flex max-w-[420px] flex-col items-center gap-2.5 text-center">
          <StatusGlyph icon={stage.icon} size={30} />
          <span className="text-[13px] text-texto select-text">{stage.text}</span>
          {stage.hint !== null ? <span className="text-[12px] text-apagado">{stage.hint}</span> : null}
        </div>
      )}
    </div>
  );
}

function ActionButton(props: {
  action: AiAction;
  state: AiTabState;
  store: AiTabStore;
  icon: ReactNode;
  label: string;
  iconOnly?: boolean;
  primary?: boolean;
}) {
  const { action, state, store, icon, label, iconOnly = false, primary = false } = props;
  return (
    <button
      type="button"
      aria-label={iconOnly ? label : undefined}
      title={iconOnly ? label : undefined}
      disabled={!actionEnabled(state, action)}
      onClick={() => void store.act(action)}
      className={`ai-action inline-flex h-8 items-center justify-center gap-1.5 rounded-md text-[12px] font-medium disabled:cursor-default disabled:opacity-45 ${
        iconOnly ? 'w-8' : 'px-3'
      } ${
        primary
          ? 'bg-marca text-white hover:enabled:brightness-110'
          : 'border border-linea-fuerte bg-[var(--settings-control)] text-titulo hover:enabled:bg-realce'
      }`}
    >
      {icon}
      {iconOnly ? null : label}
    </button>
  );
}

function ActionRow(props: { state: AiTabState; store: AiTabStore; task: AiTask | null }) {
  const { state, store, task } = props;
  const common = { state, store };
  return (
    <div className="flex items-center gap-2">
      <ActionButton {...common} action="original" icon={<Eye size={14} aria-hidden="true" />} label={originalLabel(task)} />
      <div className="ml-auto flex items-center gap-2">
        <ActionButton {...common} action="delete" icon={<Trash2 size={14} aria-hidden="true" />} label="删除" iconOnly />
        <ActionButton {...common} action="retry" icon={<RefreshCw size={14} aria-hidden="true" />} label={retryLabel(task)} />
        <ActionButton {...common} action="copy" icon={<Copy size={14} aria-hidden="true" />} label="复制" />
        <ActionButton {...common} action="save" icon={<Download size={14} aria-hidden="true" />} label="保存" primary />
      </div>
    </div>
  );
}

function Strip(props: { state: AiTabState; store: AiTabStore }) {
  const { state, store } = props;
  const stripRef = useRef<HTMLDivElement>(null);
  const tiles = useRef(new Map<string, HTMLButtonElement>());
  const watcher = useRef<TileWatcher | null>(null);

  useEffect(() => {
    const strip = stripRef.current;
    if (strip === null) return;
    const created = createTileWatcher(strip, (id) => store.tileSeen(id));
    watcher.current = created;
    // The browser's wheel listeners are passive unless asked otherwise, and a passive one cannot
    // keep the page from scrolling.
    const wheel = (event: WheelEvent) => {
      const target = stripScrollTarget(event, strip);
      if (target === null) return;
      event.preventDefault();
      strip.scrollLeft = target;
    };
    strip.addEventListener('wheel', wheel, { passive: false });
    return () => {
      strip.removeEventListener('wheel', wheel);
      created.disconnect();
      watcher.current = null;
    };
  }, [store]);

  useEffect(() => {
    for (const [id, element] of tiles.current) watcher.current?.watch(element, id);
  }, [state.tasks]);

  const selectedId = selectedTask(state)?.id;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between text-[12px]">
        <span className="font-semibold text-titulo">最近整理</span>
        <span className="text-apagado tabular-nums">{countText(state.tasks.length)}</span>
      </div>
      <div
        ref={stripRef}
        role="group"
        aria-label="最近整理任务"
        className="flex gap-2 overflow-x-auto overflow-y-hidden pb-1.5"
      >
        {state.tasks.map((task) => (
          <Tile
            key={task.id}
            task={task}
            selected={task.id === selectedId}
            picture={tilePicture(state, task)}
            onSelect={() => store.select(task.id)}
            tileRef={(element) => {
              if (element === null) tiles.current.delete(task.id);
              else tiles.current.set(task.id, element);
            }}
          />
        ))}
      </div>
    </div>
  );
}

function Tile(props: {
  task: AiTask;
  selected: boolean;
  picture: string | null;
  onSelect: () => void;
  tileRef: (element: HTMLButtonElement | null) => void;
}) {
  const { task, selected, picture, onSelect, tileRef } = props;
  const created = formatCreatedAt(task.createdAt);
  return (
    <button
      ref={tileRef}
      type="button"
      title={created}
      aria-pressed={selected}
      onClick={onSelect}
      className={`ai-task-tile flex w-[136px] shrink-0 flex-col gap-1.5 rounded-lg border p-1.5 text-left ${
        selected ? 'border-marca bg-realce' : 'border-linea-fuerte bg-[var(--settings-card)] hover:bg-realce'
      }`}
    >
      <span className="flex h-[68px] w-full items-center justify-center overflow-hidden rounded-md bg-hueco">
        {picture !== null ? (
          <img src={picture} alt="" draggable={false} className="h-full w-full object-cover" />
        ) : (
          <StatusGlyph icon={statusIcon(task)} size={18} />
        )}
      </span>
      <span className="truncate px-0.5 text-[11px] text-texto tabular-nums">{created}</span>
      <span className="px-0.5">
        <StatusLabel task={task} />
      </span>
    </button>
  );
}

function Enlarged(props: { url: string; onClose: () => void }) {
  const { url, onClose } = props;
  const dialogRef = useRef<HTMLDialogElement>(null);
  const pictureRef = useRef<HTMLImageElement>(null);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (dialog !== null && !dialog.open) dialog.showModal();
  }, []);

  return (
    <dialog
      ref={dialogRef}
      aria-label="整理结果大图"
      className="ai-lightbox"
      onClose={onClose}
      onClick={(event) => {
        if (event.target !== pictureRef.current) onClose();
      }}
    >
      <div className="flex h-full w-full items-center justify-center">
        <img ref={pictureRef} src={url} alt="AI 整理结果" draggable={false} className="max-h-full max-w-full object-contain" />
      </div>
      <button
        type="button"
        autoFocus
        aria-label="关闭大图"
        title="关闭大图"
        onClick={onClose}
        className="ai-action absolute top-3 right-3 inline-flex size-8 items-center justify-center rounded-md border border-linea-fuerte bg-flotante text-suave hover:text-titulo"
      >
        <X size={16} aria-hidden="true" />
      </button>
    </dialog>
  );
}
