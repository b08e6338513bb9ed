import { type PointerEvent as ReactPointerEvent, useEffect, useMemo, useRef, useState } from 'react';
import { type AnnotationTool, visibleAnnotations } from '../../shared/anotaciones';
import type { Anotacion, Rect } from '../../shared/types';
import type { MosaicMode, ShapeKind } from './BarraOpciones';
import { arrowHead, eraseAt, eraserReach, textAnnotation, type TextBox } from './dibujo';
import { TextEditor, type TextEditorHandle } from './EditorTexto';
import { capturedArea, type Point } from './geometria';
import { applyMosaics, isMosaic } from './mosaico';
import { TEXT_FONT_FAMILY, TEXT_FONT_WEIGHT, TEXT_PREVIEW_SIZE } from './texto';

export interface AnnotationLayerProps {
  selection: Rect;
  scale: number;
  picture: HTMLCanvasElement;
  annotations: Anotacion[];
  tool: AnnotationTool | null;
  busy: boolean;
  shapeKind: ShapeKind;
  mosaicMode: MosaicMode;
  color: string;
  size: number;
  onAdd(annotation: Anotacion): void;
  onReplace(list: Anotacion[]): void;
}

const V = 1000;

function ShapePreview({ a }: { a: Anotacion }) {
  const stroke = a.color ?? annotationFallbackColour;
  const width = a.size ?? 4;
  const common = { stroke, strokeWidth: width, fill: 'none', vectorEffect: 'non-scaling-stroke' as const };
  const x = Math.min(a.x1, a.x2) * V;
  const y = Math.min(a.y1, a.y2) * V;
  const w = Math.abs(a.x2 - a.x1) * V;
  const h = Math.abs(a.y2 - a.y1) * V;
  switch (a.kind) {
    case 'box':
      return <rect x={x} y={y} width={w} height={h} {...common} />;
    case 'rounded_box':
      return <rect x={x} y={y} width={w} height={h} rx={25} ry={25} {...common} />;
    case 'ellipse':
      return <ellipse cx={x + w / 2} cy={y + h / 2} rx={w / 2} ry={h / 2} {...common} />;
    case 'line':
      return <line x1={a.x1 * V} y1={a.y1 * V} x2={a.x2 * V} y2={a.y2 * V} {...common} />;
    case 'arrow': {
      const from = { x: a.x1 * V, y: a.y1 * V };
      const to = { x: a.x2 * V, y: a.y2 * V };
      const [left, right] = arrowHead(from, to, width);
      return (
        <g strokeLinecap="round" strokeLinejoin="round">
          <line x1={from.x} y1={from.y} x2={to.x} y2={to.y} {...common} />
          <line x1={to.x} y1={to.y} x2={left.x} y2={left.y} {...common} />
          <line x1={to.x} y1={to.y} x2={right.x} y2={right.y} {...common} />
        </g>
      );
    }
    case 'brush':
      return (
        <polyline
          points={(a.points ?? []).map((p) => `${p.x * V},${p.y * V}`).join(' ')}
          {...common}
          strokeWidth={a.size ?? 8}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      );
    default:
      return null;
  }
}

const annotationFallbackColour = '#ef4444';

function TextPreview({ a }: { a: Anotacion }) {
  return (
    <div
      className="pointer-events-none absolute"
      style={{
        left: `${a.x1 * 100}%`,
        top: `${a.y1 * 100}%`,
        width: `${(a.x2 - a.x1) * 100}%`,
        height: `${(a.y2 - a.y1) * 100}%`,
        color: a.color ?? annotationFallbackColour,
        fontSize: a.size ?? TEXT_PREVIEW_SIZE,
        fontFamily: TEXT_FONT_FAMILY,
        fontWeight: TEXT_FONT_WEIGHT,
        lineHeight: 1.2,
        whiteSpace: 'pre-wrap',
        overflowWrap: 'break-word',
        transform: `rotate(${a.rotation ?? 0}deg)`,
        transformOrigin: 'center',
      }}
    >
      {a.text}
    </div>
  );
}

// The mosaic is a picture of the frozen screen itself: the blocks are worked out on a copy of
// exactly the pixels the core will cut, the way the core burns them, and only the pixels they
// change are shown, on the picture's own physical pixels.
function MosaicPreview({ selection, scale, picture, list }: { selection: Rect; scale: number; picture: HTMLCanvasElement; list: Anotacion[] }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const clean = useRef<{ picture: HTMLCanvasElement; area: Rect; pixels: ImageData } | null>(null);
  const area = useMemo(() => capturedArea(selection, scale, picture), [selection, scale, picture]);
  // The core only ever gets the annotations that still overlap the selection.
  const mosaics = useMemo(() => visibleAnnotations(list).filter(isMosaic), [list]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !area || mosaics.length === 0) return;
    let source = clean.current;
    if (!source || source.picture !== picture || !sameRect(source.area, area)) {
      const pctx = picture.getContext('2d', { willReadFrequently: true });
      if (!pctx) return;
      source = { picture, area, pixels: pctx.getImageData(area.x, area.y, area.width, area.height) };
      clean.current = source;
    }
    const { width, height } = area;
    const work = { data: source.pixels.data.slice(), width, height };
    const touched = new Uint8Array(width * height);
    applyMosaics(work, mosaics, touched);

    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    let left = width;
    let top = height;
    let right = -1;
    let bottom = -1;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        if (!touched[y * width + x]) continue;
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        bottom = y;
      }
    }
    if (right < 0) return;
    const out = ctx.createImageData(right - left + 1, bottom - top + 1);
    for (let y = top; y <= bottom; y++) {
      for (let x = left; x <= right; x++) {
        const p = y * width + x;
        if (!touched[p]) continue;
        const o = ((y - top) * out.width + (x - left)) * 4;
        out.data.set(work.data.subarray(p * 4, p * 4 + 4), o);
      }
    }
    ctx.putImageData(out, left, top);
  }, [area, picture, mosaics]);

  if (!area || mosaics.length === 0) return null;
  return (
    <canvas
      ref={canvasRef}
      className="pointer-events-none absolute"
      style={{
        left: area.x / scale - selection.x,
        top: area.y / scale - selection.y,
        width: area.width / scale,
        height: area.height / scale,
        imageRendering: 'pixelated',
      }}
    />
  );
}

const sameRect = (a: Rect, b: Rect) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

interface OpenEditor {
  point: Point;
  key: number;
}

export function AnnotationLayer(props: AnnotationLayerProps) {
  const { selection, tool } = props;
  const [drawing, setDrawing] = useState<Anotacion | null>(null);
  const drawingRef = useRef<Anotacion | null>(null);
  const [editor, setEditor] = useState<OpenEditor | null>(null);
  const editorHandle = useRef<TextEditorHandle>(null);
  const editorKey = useRef(0);

  // A tool change or drop closes an open editor without writing anything.
  useEffect(() => {
    setEditor(null);
    drawingRef.current = null;
    setDrawing(null);
  }, [tool]);

  const pointOf = (e: { clientX: number; clientY: number }): Point => ({
    x: Math.min(1, Math.max(0, (e.clientX - selection.x) / selection.width)),
    y: Math.min(1, Math.max(0, (e.clientY - selection.y) / selection.height)),
  });

  const setLive = (a: Anotacion | null) => {
    drawingRef.current = a;
    setDrawing(a);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!tool || e.button !== 0) return;
    e.stopPropagation();
    if (props.busy) return;
    if (editor) {
      editorHandle.current?.commit();
      return;
    }
    const p = pointOf(e);
    const base = { x1: p.x, y1: p.y, x2: p.x, y2: p.y, color: props.color, text: '', size: props.size };
    switch (tool) {
      case 'text':
        setEditor({ point: p, key: ++editorKey.current });
        return;
      case 'eraser': {
        const kept = eraseAt(props.annotations, p, eraserReach(props.size, props.picture.width));
        if (kept.length !== props.annotations.length) props.onReplace(kept);
        return;
      }
      case 'shape':
        setLive({ kind: props.shapeKind, ...base });
        break;
      case 'mosaic':
        setLive(props.mosaicMode === 'box' ? { kind: 'mosaic_box', ...base } : { kind: 'mosaic', ...base, points: [p] });
        break;
      case 'brush':
        setLive({ kind: 'brush', ...base, points: [p] });
        break;
    }
    e.currentTarget.setPointerCapture(e.pointerId);
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const current = drawingRef.current;
    if (!current) return;
    const p = pointOf(e);
    // Moves that arrive within one frame are merged into one event; a stroke wants all of them.
    const merged = e.nativeEvent.getCoalescedEvents?.() ?? [];
    const added = merged.length > 0 ? merged.map(pointOf) : [p];
    setLive({ ...current, x2: p.x, y2: p.y, ...(current.points ? { points: [...current.points, ...added] } : {}) });
  };

  const finish = () => {
    const current = drawingRef.current;
    if (!current) return;
    setLive(null);
    props.onAdd(current);
  };

  const shown = useMemo(() => (drawing ? [...props.annotations, drawing] : props.annotations), [props.annotations, drawing]);

  return (
    <div
      className="absolute"
      style={{
        left: selection.x,
        top: selection.y,
        width: selection.width,
        height: selection.height,
        pointerEvents: tool ? 'auto' : 'none',
        cursor: tool === 'text' ? 'text' : tool ? 'crosshair' : undefined,
      }}
      onPointerDown={onPointerDown}
      // The press would otherwise move the focus to the page and take it from a new text editor.
      onMouseDown={(e) => tool && e.preventDefault()}
      onPointerMove={onPointerMove}
      onPointerUp={finish}
      onPointerCancel={finish}
    >
      <div className="absolute inset-0 overflow-hidden">
        <MosaicPreview selection={selection} scale={props.scale} picture={props.picture} list={shown} />
        <svg className="pointer-events-none absolute inset-0 h-full w-full overflow-visible" viewBox={`0 0 ${V} ${V}`} preserveAspectRatio="none">
          {shown.map((a, i) => (
            <ShapePreview key={i} a={a} />
          ))}
        </svg>
        {shown.map((a, i) => (a.kind === 'text' ? <TextPreview key={`t${i}`} a={a} /> : null))}
      </div>
      {editor && (
        <TextEditor
          key={editor.key}
          handleRef={editorHandle}
          origin={{ x: editor.point.x * selection.width, y: editor.point.y * selection.height }}
          color={props.color}
          size={props.size}
          onCommit={(text: string, box: TextBox) => {
            setEditor(null);
            const annotation = textAnnotation(editor.point, box, selection, text, props.color, props.size);
            if (annotation) props.onAdd(annotation);
          }}
          onClose={() => setEditor(null)}
        />
      )}
    </div>
  );
}
