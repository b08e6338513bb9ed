import { type PointerEvent as ReactPointerEvent, type ReactNode, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  annotationColors,
  type AnnotationTool,
  clampToolSize,
  remapAnnotations,
  useAnnotationHistory,
} from '../../shared/anotaciones';
import {
  cancel_capture,
  capture_all_screens,
  capture_still,
  collection_begin,
  collection_done,
  collection_exit,
  collection_next,
  copy_color,
  crono_marca,
  currentWindow,
  emit,
  freeze_bytes,
  freeze_png,
  listen,
  open_settings,
  overlay_bootstrap,
  overlay_listo,
  recording_prepare,
  scroll_begin,
  set_capture_flow,
  setLanguage,
  submit_ai_task,
  useTranslate,
} from '../../shared/ipc';
import { errorText } from '../../shared/errors';
import { setTheme } from '../../shared/tema';
import { type CaptureAction, EVENTS, type OverlayPayload, type Rect } from '../../shared/types';
import { Toolbar } from './BarraHerramientas';
import { ModeBar } from './BarraModo';
import { type MosaicMode, OptionsBar, type ShapeKind } from './BarraOpciones';
import { AnnotationLayer } from './CapaAnotaciones';
import { loadOverlay, matchingPicture, monitorIndexFrom, type Prepared, preparePicture } from './carga';
import { CollectionToolbar, useCollectionStatus } from '../../shared/useCollection';
import { createCanvasPool, drawWhole, warmCanvas } from './lienzos';
import { placeCollectionBar, placeOptionsBar, placeToolbar, sizeLabelPlace } from './colocacion';
import { hexColor, physicalPixel } from './color';
import {
  candidateAt,
  capturedArea,
  clampPoint,
  type Handle,
  HANDLES,
  handlePoint,
  holdsWithEdges,
  isReal,
  lastRegionOnMonitor,
  moveRect,
  nudgeRect,
  type Point,
  resizeRect,
  scaleOf,
  spanRect,
  toDesktopRegion,
  unionWithPoint,
  windowCandidates,
} from './geometria';
import { Magnifier } from './Lupa';
import { WaitingScreen } from './PantallaEspera';
import { Hints } from './Pistas';
import { createPointerStore, leavesPage } from './puntero';
import { createInputQueue, type PageInput } from './entrada';
import { decideKey, type KeyInput } from './teclado';
import { annotationsToSend, measureLineRatio } from './texto';

type Drag =
  | { kind: 'idle' }
  | { kind: 'drawing'; origin: Point; candidate: Rect | null }
  | { kind: 'moving'; grab: Point; start: Rect }
  | { kind: 'resizing'; handle: Handle; start: Rect };

// What the core caught before this page was on the screen, in the order the user did it.
interface EarlyInput {
  input: PageInput[];
}

interface Mode {
  fullScreen: boolean;
  withToolbar: boolean;
}

const IDLE: Drag = { kind: 'idle' };
const WAITING_LIMIT_MS = 8000;
const COPIED_NOTICE_MS = 1600;

const HANDLE_CURSOR: Record<Handle, string> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
};

// Window listeners run between renders; they read what they need from refs kept current here.
function useLive<T>(initial: T) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, set, ref] as const;
}

function isTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !['range', 'checkbox', 'radio', 'button', 'submit'].includes(target.type);
  return target instanceof HTMLElement && target.isContentEditable;
}

const canvases = createCanvasPool(() => document.createElement('canvas'));

async function paintPicture(bytes: ArrayBuffer, type: string): Promise<HTMLCanvasElement> {
  // An image element decodes away from the page's script; the engine's createImageBitmap on a
  // blob took about 30 ms longer per frozen screen.
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    const canvas = canvases.take();
    try {
      drawWhole(canvas, img, img.naturalWidth, img.naturalHeight);
      // The element would hold its decoded copy until the collector found it; let go now, so the
      // next capture's decode reuses that memory instead of touching fresh pages.
      img.removeAttribute('src');
    } catch (error) {
      canvases.give(canvas);
      throw error;
    }
    canvas.className = 'block h-full w-full';
    return canvas;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Without a generation the user ends whatever capture is open; with one, only that capture
// ends, so that a page giving up on a capture long gone never ends the one the user has begun.
function leave(generation?: number): void {
  cancel_capture(generation).catch(() => currentWindow().close().catch(() => {}));
}

export function Overlay() {
  const translate = useTranslate();
  const monitorIndex = useMemo(() => monitorIndexFrom(window.location.search), []);
  const pointer = useMemo(() => createPointerStore(), []);
  // Measured on first use only: the fonts are the system's and do not change under the page.
  const lineRatioCache = useRef<number | null>(null);
  const lineRatio = () => (lineRatioCache.current ??= measureLineRatio(() => document.createElement('canvas').getContext('2d')));

  const [payload, setPayload, payloadRef] = useLive<OverlayPayload | null>(null);
  const screenNumber = useRef(0);
  const [picture, setPicture, pictureRef] = useLive<HTMLCanvasElement | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [selection, setSelection, selectionRef] = useLive<Rect | null>(null);
  const [drag, setDrag, dragRef] = useLive<Drag>(IDLE);
  const [fullScreen, setFullScreen, fullScreenRef] = useLive(false);
  const [withToolbar, setWithToolbar, withToolbarRef] = useLive(true);
  const [busy, setBusy, busyRef] = useLive(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [activeTool, setActiveTool, activeToolRef] = useLive<AnnotationTool | null>(null);
  const [shapeKind, setShapeKind] = useState<ShapeKind>('box');
  const [mosaicMode, setMosaicMode] = useState<MosaicMode>('brush');
  const [color, setColor] = useState<string>(annotationColors[0]);
  const [size, setSize] = useState(4);
  const [page, setPage] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  const [barWidth, setBarWidth] = useState(960);
  const history = useAnnotationHistory();
  const collection = useCollectionStatus();

  const loadCounter = useRef(0);
  const reportedLoad = useRef(0);
  const aiGeneration = useRef<number | null>(null);
  const scrollRunning = useRef(false);
  const recordingRunning = useRef(false);
  const collectionRunning = useRef(false);
  const modeBarPress = useRef<Point | null>(null);
  const swallowClick = useRef(false);
  const copiedTimer = useRef(0);
  const pictureHost = useRef<HTMLDivElement>(null);

  const scale = scaleOf(picture?.width ?? null, page.width);
  const instant = !withToolbar && !collection.active;
  const waiting = !payload || !picture;
  const candidates = useMemo(
    () => (payload && picture ? windowCandidates(payload.windows ?? [], payload.monitor, scale, page) : []),
    [payload, picture, scale, page],
  );
  const lastRegion = useMemo(
    () => (payload && picture ? lastRegionOnMonitor(payload.lastRegion, payload.monitor, scale) : null),
    [payload, picture, scale],
  );

  // Everything the window listeners and actions read, as of the last render.
  const live = useRef({ scale, instant, candidates, lastRegion, page, history, collection, waiting });
  live.current = { scale, instant, candidates, lastRegion, page, history, collection, waiting };

  // ---------------------------------------------------------------------------------------------
  // Loading

  // Each load gets its own 8 s on the waiting screen: a capture that starts while an earlier
  // load still waits must not be left by that load's timer.
  const [loadSerial, setLoadSerial] = useState(0);

  const resetPage = () => {
    setLoadSerial((n) => n + 1);
    setPayload(null);
    canvases.give(pictureRef.current);
    setPicture(null);
    setLoadError(null);
    setSelection(null);
    setDrag(IDLE);
    setFullScreen(false);
    setBusy(false);
    aiGeneration.current = null;
    setActiveTool(null);
    live.current.history.reset();
    setError(null);
    modeBarPress.current = null;
    primaryDown.current = false;
    inputQueue.clear();
    // The payload may have been sent because the pointer is on another monitor's page.
    pointer.presence('payload');
  };

  // Drawn while another monitor's overlay paints, taken by the payload of the same capture.
  const prepared = useRef<Prepared<HTMLCanvasElement> | null>(null);
  const dropPrepared = (ahead: Prepared<HTMLCanvasElement> | null) => {
    ahead?.picture.then((canvas) => canvases.give(canvas)).catch(() => {});
  };
  // A picture drawn ahead is also painted ahead, under the dimming a new capture starts with,
  // while this page is still off screen: once its payload comes the page has nothing left to
  // paint but what the payload adds.
  const [preview, setPreview] = useState<HTMLCanvasElement | null>(null);
  const warm = (monitorId: number, generation: number) => {
    dropPrepared(prepared.current);
    setPreview(null);
    const ahead = preparePicture(
      { freezePng: freeze_png, freezeBytes: freeze_bytes, warn: (message) => console.warn(message), paint: paintPicture },
      monitorId,
      generation,
    );
    prepared.current = ahead;
    ahead.picture.then(
      (canvas) => {
        if (prepared.current === ahead) setPreview(canvas);
      },
      () => {},
    );
  };
  const takePrepared = (monitorId: number, generation: number) => {
    const ahead = prepared.current;
    prepared.current = null;
    const picture = matchingPicture(ahead, monitorId, generation);
    if (!picture) {
      dropPrepared(ahead);
      setPreview(null);
    }
    return picture;
  };

  // Between captures the page already shows its waiting screen, painted while nobody waits:
  // the next capture then starts without a full-screen paint of its own.
  const [parked, setParked] = useState(false);
  const park = () => {
    loadCounter.current++;
    inputQueue.clear();
    dropPrepared(prepared.current);
    prepared.current = null;
    setPreview(null);
    resetPage();
    setParked(true);
  };

  const startLoad = (given: OverlayPayload | null) => {
    const token = ++loadCounter.current;
    setParked(false);
    void loadOverlay(
      given,
      {
        monitorIndex,
        isCurrent: () => loadCounter.current === token,
        mark: (etapa) => void crono_marca(etapa),
        bootstrap: overlay_bootstrap,
        freezePng: freeze_png,
        freezeBytes: freeze_bytes,
        warn: (message) => console.warn(message),
        paint: paintPicture,
        takePrepared,
        discard: (canvas) => canvases.give(canvas),
      },
      {
        reset: resetPage,
        applyPayload: (p) => {
          setTheme(p.settings.theme);
          setLanguage(p.settings.language);
          setPayload(p);
          screenNumber.current = p.screenNumber;
          setWithToolbar(p.settings.captureFlow === 'toolbar');
          currentWindow()
            .setFocus()
            .catch(() => {});
        },
        pictureReady: (canvas) => {
          setPicture(canvas);
          setPreview(null);
        },
        fail: (text) => {
          setLoadError(text);
          setPreview(null);
        },
      },
    );
  };

  // Before the browser paints: a frame painted without the picture would cost a full-screen
  // paint of its own before the one that shows it.
  const shownPicture = picture ?? preview;
  useLayoutEffect(() => {
    const host = pictureHost.current;
    if (!host) return;
    // Putting the same canvas back would repaint the whole screen for nothing.
    if (shownPicture ? host.childNodes.length === 1 && host.firstChild === shownPicture : host.childNodes.length === 0) return;
    host.replaceChildren(...(shownPicture ? [shownPicture] : []));
  }, [shownPicture, waiting]);

  // The core shows this window only once it has been painted, so the report waits for a frame.
  useEffect(() => {
    if (!payload || !picture) return;
    const load = loadCounter.current;
    if (reportedLoad.current === load) return;
    const report = () => {
      if (reportedLoad.current === load || loadCounter.current !== load) return;
      reportedLoad.current = load;
      const id = payload.monitor.id;
      void crono_marca(`js-pintado-${id}`);
      void overlay_listo(id, payload.generation);
    };
    const frame = requestAnimationFrame(report);
    const timer = window.setTimeout(report, 30);
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [payload, picture]);

  // A page still without its picture long after its capture began gives that capture up. A page
  // that has no capture (its first load finds none, as at start-up or after the pages are
  // renewed) has nothing to give up: it only waits for the next one.
  const waitingFor = payload?.generation;
  useEffect(() => {
    if (!waiting || parked || waitingFor === undefined) return;
    const timer = window.setTimeout(() => leave(waitingFor), WAITING_LIMIT_MS);
    return () => window.clearTimeout(timer);
  }, [waiting, parked, loadSerial, waitingFor]);

  // Moving or resizing the selection must not move the drawings on the screen.
  const previousSelection = useRef<Rect | null>(null);
  useLayoutEffect(() => {
    const before = previousSelection.current;
    previousSelection.current = selection;
    if (before && selection && before !== selection && isReal(before) && isReal(selection)) {
      history.transform((list) => remapAnnotations(list, before, selection));
    }
  }, [selection, history.transform]);

  // ---------------------------------------------------------------------------------------------
  // Actions

  const regionOf = (rect: Rect) => toDesktopRegion(rect, payloadRef.current!.monitor, live.current.scale);
  // Text sizes are converted against the width of the picture the core will cut for this region.
  const sentAnnotations = (rect: Rect) => {
    const { scale: w } = live.current;
    const canvas = pictureRef.current;
    const area = canvas ? capturedArea(rect, w, canvas) : null;
    const pictureWidth = area?.width ?? Math.max(2, Math.round(rect.width * w));
    return annotationsToSend(live.current.history.annotations, { scale: w, pictureWidth, lineRatio: lineRatio() });
  };

  const fail = (e: unknown) => setError(errorText(e));

  const run = async (work: () => Promise<unknown>, guard?: { current: boolean }) => {
    if (guard) guard.current = true;
    setError(null);
    setBusy(true);
    try {
      await work();
    } catch (e) {
      fail(e);
    } finally {
      if (guard) guard.current = false;
      setBusy(false);
    }
  };

  const captureRegion = (rect: Rect | null, action: CaptureAction) => {
    if (!isReal(rect) || !payloadRef.current || busyRef.current) return;
    const region = regionOf(rect);
    void run(() => capture_still(region, action, sentAnnotations(rect)));
  };

  const captureSelection = (action: CaptureAction) => captureRegion(selectionRef.current, action);

  const runWithRegion = (guard: { current: boolean }, call: (region: Rect) => Promise<unknown>) => {
    const sel = selectionRef.current;
    if (!isReal(sel) || !payloadRef.current || busyRef.current || guard.current) return;
    const region = regionOf(sel);
    void run(() => call(region), guard);
  };

  const startScroll = () => runWithRegion(scrollRunning, scroll_begin);
  const startRecording = () => runWithRegion(recordingRunning, recording_prepare);

  const allScreens = () => {
    if (busyRef.current) return;
    void run(() => capture_all_screens('copy'));
  };

  const submitAi = () => {
    const sel = selectionRef.current;
    const p = payloadRef.current;
    if (!isReal(sel) || !p || busyRef.current || aiGeneration.current === p.generation) return;
    const generation = p.generation;
    aiGeneration.current = generation;
    setError(null);
    setBusy(true);
    // On success the page stays busy: the core parks the overlays and the next payload resets it.
    submit_ai_task(regionOf(sel), sentAnnotations(sel), generation).catch((e) => {
      if (aiGeneration.current !== generation) return;
      aiGeneration.current = null;
      fail(e);
      setBusy(false);
    });
  };

  const runCollection = (kind: 'begin' | 'next' | 'done' | 'exit') => {
    if (collectionRunning.current || busyRef.current) return;
    const sel = selectionRef.current;
    const real = isReal(sel) && payloadRef.current ? sel : null;
    if (kind === 'next' && !real) return;
    // Without a region the core cuts no picture to draw on, so there is nothing to size text for.
    const annotations = real ? sentAnnotations(real) : [];
    const work = {
      begin: () => collection_begin(),
      next: () => collection_next(regionOf(real!), annotations),
      done: () => collection_done(real ? regionOf(real) : null, annotations),
      exit: () => collection_exit(),
    }[kind];
    void run(work, collectionRunning);
  };

  const cancel = () => {
    setError(null);
    cancel_capture().catch(fail);
  };

  const copyColour = () => {
    const colour = pointer.get().colour;
    setError(null);
    copy_color(colour).then(() => {
      setCopied(colour);
      window.clearTimeout(copiedTimer.current);
      copiedTimer.current = window.setTimeout(() => setCopied(null), COPIED_NOTICE_MS);
    }, fail);
  };

  // ---------------------------------------------------------------------------------------------
  // The mode shared by every overlay: each page changes it only when the event comes back.

  const sendMode = (next: Partial<Mode>) => {
    const mode: Mode = {
      fullScreen: next.fullScreen ?? fullScreenRef.current,
      withToolbar: next.withToolbar ?? (withToolbarRef.current || live.current.collection.active),
    };
    emit(EVENTS.overlayMode, mode).catch((e) => console.error('overlay: no se ha podido enviar el modo', e));
  };

  const applyMode = (mode: Mode) => {
    setFullScreen(!!mode.fullScreen);
    setWithToolbar(!!mode.withToolbar);
    if (mode.fullScreen) {
      setSelection(null);
      setDrag(IDLE);
    }
  };

  const toggleFlow = () => {
    const next = !withToolbarRef.current;
    sendMode({ withToolbar: next });
    set_capture_flow(next ? 'toolbar' : 'instant').catch(() => console.error('no se ha podido guardar el perfil de captura'));
  };

  const wholePage = (): Rect => ({ x: 0, y: 0, width: live.current.page.width, height: live.current.page.height });

  const takeThisScreen = () => {
    sendMode({ fullScreen: false });
    if (live.current.instant) captureRegion(wholePage(), 'copy');
    else setSelection(wholePage());
  };

  const chooseOrCopy = (rect: Rect | null) => {
    if (!rect) return;
    if (live.current.instant) captureRegion(rect, 'copy');
    else setSelection(rect);
  };

  const chooseTool = (tool: AnnotationTool) => {
    if (activeToolRef.current === tool) {
      setActiveTool(null);
      return;
    }
    setActiveTool(tool);
    setSize(tool === 'text' ? 24 : tool === 'mosaic' || tool === 'eraser' ? 20 : 4);
  };

  // ---------------------------------------------------------------------------------------------
  // Pointer

  const sampleAt = (p: Point) => {
    const canvas = pictureRef.current;
    if (!canvas) {
      pointer.set(p);
      return;
    }
    const { scale: w } = live.current;
    const x = physicalPixel(p.x, w, canvas.width);
    const y = physicalPixel(p.y, w, canvas.height);
    const data = canvas.getContext('2d', { willReadFrequently: true })?.getImageData(x, y, 1, 1).data;
    pointer.set(data ? { ...p, colour: hexColor(data[0], data[1], data[2]) } : p);
  };

  const onPagePointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    swallowClick.current = false;
    const p = { x: e.clientX, y: e.clientY };
    const sel = selectionRef.current;
    if (e.button === 2) {
      if (!busyRef.current && !(isReal(sel) && holdsWithEdges(sel, p))) cancel();
      return;
    }
    if (e.button !== 0) return;
    pressPrimary(p);
  };

  const pressPrimary = (p: Point) => {
    const sel = selectionRef.current;
    if (busyRef.current) return;
    if (fullScreenRef.current) {
      takeThisScreen();
      return;
    }
    if (isReal(sel)) {
      if (holdsWithEdges(sel, p)) setDrag({ kind: 'moving', grab: { x: p.x - sel.x, y: p.y - sel.y }, start: sel });
      else setSelection(unionWithPoint(sel, p, live.current.page));
      return;
    }
    const candidate = candidateAt(live.current.candidates, p);
    setDrag({ kind: 'drawing', origin: p, candidate: candidate?.rect ?? null });
    setSelection({ x: p.x, y: p.y, width: 0, height: 0 });
    sampleAt(p);
  };

  const onHandlePointerDown = (handle: Handle) => (e: ReactPointerEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const sel = selectionRef.current;
    if (e.button !== 0 || busyRef.current || !isReal(sel)) return;
    setDrag({ kind: 'resizing', handle, start: sel });
  };

  const onWindowPointerMove = (e: PointerEvent) => {
    const p = { x: e.clientX, y: e.clientY };
    const press = modeBarPress.current;
    if (press && dragRef.current.kind === 'idle') {
      const far = Math.abs(p.x - press.x) >= 4 || Math.abs(p.y - press.y) >= 4;
      if ((e.buttons & 1) === 1 && far && !busyRef.current && !fullScreenRef.current) {
        modeBarPress.current = null;
        swallowClick.current = true;
        setDrag({ kind: 'drawing', origin: press, candidate: null });
      }
    }
    followPointer(p);
  };

  const followPointer = (p: Point) => {
    const { page: size } = live.current;
    const d = dragRef.current;
    switch (d.kind) {
      case 'drawing':
        sampleAt(p);
        setSelection(spanRect(d.origin, clampPoint(p, size)));
        break;
      case 'moving':
        pointer.set(p);
        setSelection(moveRect(d.start, d.grab, p, size));
        break;
      case 'resizing':
        pointer.set(p);
        setSelection(resizeRect(d.start, d.handle, clampPoint(p, size)));
        break;
      default:
        sampleAt(p);
    }
    pointer.presence('pointer');
  };

  // A press under a pointer that has not moved since the page was shown is the first sign that
  // the pointer is here.
  const onWindowPointerDown = (e: PointerEvent) => {
    if (e.button === 0) primaryDown.current = true;
    if (pointer.get().known) return;
    sampleAt({ x: e.clientX, y: e.clientY });
    pointer.presence('pointer');
  };

  const onPointerOut = (e: PointerEvent | MouseEvent) => {
    if (leavesPage(e.type, e.relatedTarget)) pointer.presence('leave');
  };

  const onWindowPointerUp = (e: PointerEvent) => {
    if (e.type === 'pointerup' && e.button !== 0) return;
    primaryDown.current = false;
    // The drag ends where the button came up: on a busy machine the web view can hand over the
    // release before the last moves that led there, and the selection stopped short of it.
    if (e.type === 'pointerup' && dragRef.current.kind !== 'idle') followPointer({ x: e.clientX, y: e.clientY });
    endPress();
    // Keys that overtook this release act now, on the selection it ended.
    inputQueue.pump();
  };

  const endPress = () => {
    modeBarPress.current = null;
    const d = dragRef.current;
    if (d.kind === 'idle') return;
    setDrag(IDLE);
    if (d.kind !== 'drawing') return;
    const drawn = selectionRef.current;
    const chosen = isReal(drawn) ? drawn : d.candidate;
    setSelection(chosen);
    if (chosen && live.current.instant) captureRegion(chosen, 'copy');
  };

  // The primary button is down on this page: a drag, a move, or a stroke of a drawing tool.
  const primaryDown = useRef(false);

  // What comes from the core's curtain is in the picture's pixels.
  const actOnInput = (input: PageInput) => {
    const at = (q: { x: number; y: number }) => ({ x: q.x / live.current.scale, y: q.y / live.current.scale });
    switch (input.kind) {
      case 'press': {
        const p = at(input);
        if (!pointer.get().known) {
          sampleAt(p);
          pointer.presence('pointer');
        }
        pressPrimary(p);
        break;
      }
      case 'release':
        if (dragRef.current.kind !== 'idle') followPointer(at(input));
        endPress();
        break;
      case 'key':
        actOnKey(input);
        break;
    }
  };

  const inputQueue = useMemo(
    () =>
      createInputQueue({
        ready: () => !live.current.waiting,
        pressOpen: () => primaryDown.current || dragRef.current.kind !== 'idle' || modeBarPress.current !== null,
        act: (input) => handlers.current.actOnInput(input),
        schedule: (fn, ms) => {
          const timer = window.setTimeout(fn, ms);
          return () => window.clearTimeout(timer);
        },
      }),
    [],
  );
  useEffect(() => {
    if (!waiting) inputQueue.pump();
  }, [waiting, inputQueue]);

  const onWheel = (e: WheelEvent) => {
    const tool = activeToolRef.current;
    const sel = selectionRef.current;
    if (!tool || !isReal(sel) || e.deltaY === 0 || !holdsWithEdges(sel, { x: e.clientX, y: e.clientY })) return;
    e.preventDefault();
    setSize((s) => clampToolSize(tool, s + (e.deltaY < 0 ? 1 : -1)));
  };

  // ---------------------------------------------------------------------------------------------
  // Keys

  const onKeyDown = (e: KeyboardEvent) => {
    if (isTextField(e.target)) return;
    const input: KeyInput = { key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey };
    if (e.key === 'Escape') {
      // Leaving never waits for anything.
      e.preventDefault();
      if (live.current.waiting) leave();
      else actOnKey(input);
      return;
    }
    // A page still without its picture keeps the key for when it has it.
    if (!live.current.waiting && !decideKey(input, activeToolRef.current !== null)) return;
    e.preventDefault();
    inputQueue.push({ kind: 'key', ...input });
  };

  const actOnKey = (input: KeyInput) => {
    const action = decideKey(input, activeToolRef.current !== null);
    if (!action) return;
    const { history: h } = live.current;
    switch (action.kind) {
      case 'dropTool':
        setActiveTool(null);
        break;
      case 'cancel':
        cancel();
        break;
      case 'capture':
        captureSelection(action.action);
        break;
      case 'nudge': {
        const sel = selectionRef.current;
        if (isReal(sel)) setSelection(nudgeRect(sel, action.arrow, action.step, action.resize, live.current.page));
        break;
      }
      case 'undo':
        if (!busyRef.current) h.undo();
        break;
      case 'redo':
        if (!busyRef.current) h.redo();
        break;
      case 'wholePage':
        chooseOrCopy(wholePage());
        break;
      case 'copyColor':
        copyColour();
        break;
      case 'toggleFullScreen':
        sendMode({ fullScreen: !fullScreenRef.current });
        break;
      case 'toggleFlow':
        toggleFlow();
        break;
      case 'lastRegion':
        chooseOrCopy(live.current.lastRegion);
        break;
      case 'allScreens':
        allScreens();
        break;
      case 'takeScreen':
        emit(EVENTS.overlayTakeScreen, action.screen).catch((err) => console.error('overlay: no se ha podido pedir la pantalla', err));
        break;
    }
  };

  // ---------------------------------------------------------------------------------------------
  // Listeners, registered once; they call the newest handlers through this ref.

  const handlers = useRef({ startLoad, warm, park, applyMode, takeThisScreen, actOnInput, onWindowPointerMove, onWindowPointerDown, onPointerOut, onWindowPointerUp, onWheel, onKeyDown });
  handlers.current = { startLoad, warm, park, applyMode, takeThisScreen, actOnInput, onWindowPointerMove, onWindowPointerDown, onPointerOut, onWindowPointerUp, onWheel, onKeyDown };

  useEffect(() => {
    let mounted = true;
    const stops: (() => void)[] = [];
    const keep = (registration: Promise<() => void>) =>
      registration.then(
        (stop) => (mounted ? stops.push(stop) : stop()),
        (e) => console.error('overlay: no se ha podido escuchar', e),
      );
    keep(listen<OverlayPayload>(EVENTS.overlayShow, (e) => handlers.current.startLoad(e.payload)));
    keep(
      listen<{ monitorId: number; generation: number }>(EVENTS.overlayWarm, (e) =>
        handlers.current.warm(Number(e.payload.monitorId), Number(e.payload.generation)),
      ),
    );
    keep(listen(EVENTS.overlayPark, () => handlers.current.park()));
    keep(
      listen<EarlyInput>(EVENTS.overlayEarlyInput, (e) => {
        for (const input of e.payload?.input ?? []) inputQueue.push(input);
      }),
    );
    keep(listen<Mode>(EVENTS.overlayMode, (e) => e.payload && handlers.current.applyMode(e.payload)));
    keep(
      listen<number>(EVENTS.overlayTakeScreen, (e) => {
        if (Number(e.payload) === screenNumber.current && screenNumber.current > 0) handlers.current.takeThisScreen();
      }),
    );
    handlers.current.startLoad(null);
    // While the page waits parked, not when the first capture needs it.
    window.setTimeout(() => {
      if (mounted) warmCanvas(canvases, Math.round(window.innerWidth * window.devicePixelRatio), Math.round(window.innerHeight * window.devicePixelRatio));
    }, 0);

    const move = (e: PointerEvent) => handlers.current.onWindowPointerMove(e);
    const down = (e: PointerEvent) => handlers.current.onWindowPointerDown(e);
    const out = (e: PointerEvent | MouseEvent) => handlers.current.onPointerOut(e);
    const up = (e: PointerEvent) => handlers.current.onWindowPointerUp(e);
    const wheel = (e: WheelEvent) => handlers.current.onWheel(e);
    const key = (e: KeyboardEvent) => handlers.current.onKeyDown(e);
    const menu = (e: Event) => e.preventDefault();
    const click = (e: MouseEvent) => {
      if (!swallowClick.current) return;
      swallowClick.current = false;
      e.preventDefault();
      e.stopPropagation();
    };
    const resize = () => setPage({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('mouseout', out);
    document.documentElement.addEventListener('pointerleave', out);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
    window.addEventListener('wheel', wheel, { passive: false });
    window.addEventListener('keydown', key);
    window.addEventListener('click', click, true);
    window.addEventListener('resize', resize);
    document.addEventListener('contextmenu', menu);
    return () => {
      mounted = false;
      loadCounter.current++;
      for (const stop of stops) stop();
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('mouseout', out);
      document.documentElement.removeEventListener('pointerleave', out);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
      window.removeEventListener('wheel', wheel);
      window.removeEventListener('keydown', key);
      window.removeEventListener('click', click, true);
      window.removeEventListener('resize', resize);
      document.removeEventListener('contextmenu', menu);
    };
  }, []);

  const barObserver = useRef<ResizeObserver | null>(null);
  const barRef = useCallback((node: HTMLDivElement | null) => {
    barObserver.current?.disconnect();
    barObserver.current = null;
    if (!node) return;
    setBarWidth(node.offsetWidth);
    barObserver.current = new ResizeObserver(() => setBarWidth(node.offsetWidth));
    barObserver.current.observe(node);
  }, []);

  // ---------------------------------------------------------------------------------------------
  // Rendering

  if (waiting && preview && !loadError) {
    // The same elements, in the same places, as the capture's first screen below.
    return (
      <div className="relative h-full w-full overflow-hidden select-none" style={{ cursor: 'crosshair' }}>
        <div ref={pictureHost} className="absolute inset-0" />
        <div className="pointer-events-none absolute inset-0 bg-black/45" />
      </div>
    );
  }
  if (waiting) {
    return (
      <WaitingScreen error={loadError} loading={!parked} onClose={() => leave()} />
    );
  }

  const real = isReal(selection) ? selection : null;
  const dragging = drag.kind !== 'idle';
  const toolbarShown = real !== null && !dragging && !instant;
  const toolbarPlace = real && toolbarShown ? placeToolbar(real, page, barWidth) : null;
  const showHints = selection === null && !dragging && !fullScreen;
  const cursor = fullScreen ? 'pointer' : real ? 'default' : 'crosshair';
  const monitor = payload.monitor;

  return (
    <div className="relative h-full w-full overflow-hidden select-none" style={{ cursor }} onPointerDown={onPagePointerDown}>
      <div ref={pictureHost} className="absolute inset-0" />
      {!real && <div className="pointer-events-none absolute inset-0 bg-black/45" />}
      {showHints && <Hints store={pointer} candidates={candidates} lastRegion={lastRegion} />}

      {real && (
        <>
          <div
            className="pointer-events-none absolute border border-blue-500/90"
            style={{ left: real.x - 1, top: real.y - 1, width: real.width + 2, height: real.height + 2, boxShadow: '0 0 0 100000px rgba(0,0,0,0.45)' }}
          />
          {HANDLES.map((handle) => {
            const at = handlePoint(real, handle);
            return (
              <div
                key={handle}
                onPointerDown={onHandlePointerDown(handle)}
                className="absolute size-3 -translate-x-1/2 -translate-y-1/2 rounded-full border-[1.5px] border-blue-500 bg-white transition-transform hover:scale-125"
                style={{ left: at.x, top: at.y, cursor: HANDLE_CURSOR[handle] }}
              />
            );
          })}
          <div
            className="pointer-events-none absolute rounded bg-neutral-900/85 px-1.5 py-0.5 text-[11px] whitespace-nowrap text-white tabular-nums"
            style={{ left: sizeLabelPlace(real).x, top: sizeLabelPlace(real).y }}
          >
            {Math.round(real.width * scale)} × {Math.round(real.height * scale)}
          </div>
          {/* Above the handles and the size label: with a tool active a press near an edge draws. */}
          <AnnotationLayer
            selection={real}
            scale={scale}
            picture={picture}
            annotations={history.annotations}
            tool={activeTool}
            busy={busy}
            shapeKind={shapeKind}
            mosaicMode={mosaicMode}
            color={color}
            size={size}
            onAdd={history.add}
            onReplace={history.replace}
          />
        </>
      )}

      <Magnifier
        store={pointer}
        picture={picture}
        scale={scale}
        page={page}
        showMagnifier={payload.settings.showMagnifier}
        fullScreen={fullScreen}
        realSelection={real !== null}
        drawing={drag.kind === 'drawing'}
      />

      {fullScreen && (
        <>
          <div className="pointer-events-none absolute inset-0 shadow-[inset_0_0_0_3px_#3b82f6]" />
          <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
            <div className="flex flex-col items-center gap-3 rounded-2xl bg-neutral-900/85 px-8 py-6 text-center text-white shadow-float">
              {payload.screenCount > 1 ? (
                <>
                  <div className="flex size-24 items-center justify-center rounded-2xl bg-blue-500 text-6xl font-semibold tabular-nums">
                    {payload.screenNumber}
                  </div>
                  <p className="text-sm text-neutral-200">
                    <kbd className="mr-1.5 rounded border border-white/30 px-1.5 font-sans">{payload.screenNumber}</kbd>
                    {translate('o clic para')} {translate('capturarla entera')} · {monitor.width} × {monitor.height}
                  </p>
                  <p className="text-xs text-neutral-400">
                    <kbd className="mr-1.5 rounded border border-white/30 px-1.5 font-sans">0</kbd>
                    {translate('para llevarte las ')}
                    {payload.screenCount}
                    {translate(' de una vez')}
                  </p>
                </>
              ) : (
                <p className="text-sm text-neutral-200">
                  {translate('Clic para')} {translate('capturarla entera')} · {monitor.width} × {monitor.height}
                </p>
              )}
            </div>
          </div>
        </>
      )}

      {(copied || error) && (
        <div className="pointer-events-none absolute left-1/2 top-20 z-50 flex -translate-x-1/2 flex-col items-center gap-2">
          {copied && (
            <div role="status" className="flex items-center gap-2 rounded-lg bg-neutral-900/90 px-3 py-1.5 text-xs text-white shadow-float">
              <span className="size-3 rounded-sm border border-white/30" style={{ backgroundColor: copied }} />
              <span className="tabular-nums">{copied.toUpperCase()}</span>
              <span className="text-neutral-400">{translate('copiado')}</span>
            </div>
          )}
          {error && (
            <div role="alert" className="max-w-[640px] rounded-lg bg-red-600/95 px-3 py-1.5 text-xs text-white shadow-float">
              {translate(error)}
            </div>
          )}
        </div>
      )}

      {real && toolbarPlace && activeTool && (
        <OptionsBar
          {...placeOptionsBar(real, page, toolbarPlace)}
          tool={activeTool}
          shapeKind={shapeKind}
          onShapeKind={setShapeKind}
          mosaicMode={mosaicMode}
          onMosaicMode={setMosaicMode}
          color={color}
          onColor={setColor}
          size={size}
          onSize={(value) => setSize(clampToolSize(activeTool, value))}
        />
      )}

      {toolbarPlace && (
        <Toolbar
          barRef={barRef}
          left={toolbarPlace.left}
          top={toolbarPlace.top}
          flipped={toolbarPlace.flipped}
          busy={busy}
          activeTool={activeTool}
          onTool={chooseTool}
          canUndo={history.canUndo}
          canRedo={history.canRedo}
          onUndo={history.undo}
          onRedo={history.redo}
          onAi={submitAi}
          collectionActive={collection.active}
          onCollection={() => runCollection('begin')}
          onText={() => captureSelection('text')}
          onScroll={startScroll}
          onRecord={startRecording}
          onCancel={cancel}
          onSave={() => captureSelection('save_as')}
          onPin={() => captureSelection('pin')}
          onCopy={() => captureSelection('copy')}
        />
      )}

      {collection.active && (
        <CollectionBarPlaced selection={toolbarPlace ? real : null} page={page} toolbar={toolbarPlace}>
          <CollectionToolbar
            count={collection.count}
            busy={busy}
            canNext={toolbarPlace !== null}
            onNext={() => runCollection('next')}
            onDone={() => runCollection('done')}
            onExit={() => runCollection('exit')}
          />
        </CollectionBarPlaced>
      )}

      <ModeBar
        fullScreen={fullScreen}
        toolbarFlow={!instant}
        dragging={dragging}
        onPress={(p) => {
          modeBarPress.current = p;
        }}
        onFullScreen={() => sendMode({ fullScreen: !fullScreenRef.current })}
        onFlow={toggleFlow}
        onSettings={() => open_settings().catch(fail)}
        onLeave={cancel}
      />
    </div>
  );
}

function CollectionBarPlaced({
  selection,
  page,
  toolbar,
  children,
}: {
  selection: Rect | null;
  page: { width: number; height: number };
  toolbar: ReturnType<typeof placeToolbar> | null;
  children: ReactNode;
}) {
  const place = placeCollectionBar(selection, page, toolbar);
  return (
    <div
      className="absolute z-30 -translate-x-1/2"
      style={'top' in place ? { left: place.centreX, top: place.top } : { left: place.centreX, bottom: place.bottom }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}
