import { type PointerEvent as ReactPointerEvent, useEffect, useMemo, useRef, useState } from 'react';
import type { Anotacion, Recorte } from '../../shared/types';
import type { Pixels } from '../overlay/mosaico';
import { TEXT_FONT_FAMILY, TEXT_FONT_WEIGHT } from '../overlay/texto';
import { dragTo, type EditorTool, finishDrag, type Point, pointIn, press } from './dibujo';
import { annotationsForFile, coverBlocks, type FontBox, type Mark, type Output, previewMarks } from './previa';
import { normalizeCrop, cropFromDrag } from './recorte';

// The crop layer draws in a 1000 x 1000 view box stretched over the picture, so fractions of the
// picture are view units divided by 1000; its outline keeps its width on screen.
const V = 1000;
const VIEW_BOX = `0 0 ${V} ${V}`;
const onScreen = { vectorEffect: 'non-scaling-stroke' as const };

function where(e: ReactPointerEvent<SVGSVGElement>): Point {
  return pointIn(e.clientX, e.clientY, e.currentTarget.getBoundingClientRect());
}

function MarkShape({ mark, color }: { mark: Mark; color: string }) {
  switch (mark.kind) {
    case 'line':
      return (
        <line
          x1={mark.from.x}
          y1={mark.from.y}
          x2={mark.to.x}
          y2={mark.to.y}
          stroke={color}
          strokeWidth={mark.width}
          strokeLinecap="round"
        />
      );
    case 'rect':
      return (
        <rect
          x={mark.x}
          y={mark.y}
          width={mark.width}
          height={mark.height}
          fill="none"
          stroke={color}
          strokeWidth={mark.stroke}
          strokeLinejoin="round"
        />
      );
    case 'fill':
      return <rect x={mark.x} y={mark.y} width={mark.width} height={mark.height} fill={color} fillOpacity={0.32} />;
    case 'disc':
      return <circle cx={mark.x} cy={mark.y} r={mark.r} fill={mark.white ? '#ffffff' : color} />;
    case 'text':
      return (
        <text
          x={mark.at.x}
          y={mark.at.y}
          fontSize={mark.at.em}
          fontFamily={TEXT_FONT_FAMILY}
          fontWeight={TEXT_FONT_WEIGHT}
          fill={mark.white ? '#ffffff' : color}
          textAnchor={mark.centred ? 'middle' : 'start'}
          style={{ whiteSpace: 'pre' }}
        >
          {mark.text}
        </text>
      );
  }
}

// What the file will hold in place of the data: the blocks the core averages, in their colours.
// Without the picture's pixels (they could not be read) a dark box stands in for them.
function Cover({ a, output, picture, pending }: { a: Anotacion; output: Output; picture: Pixels | null; pending: boolean }) {
  const blocks = useMemo(() => (picture ? coverBlocks(a, output, picture) : null), [a, output, picture]);
  const { x1, y1, x2, y2 } = a;
  const x = Math.min(x1, x2) * output.view.width;
  const y = Math.min(y1, y2) * output.view.height;
  const width = Math.abs(x2 - x1) * output.view.width;
  const height = Math.abs(y2 - y1) * output.view.height;
  return (
    <g>
      {blocks ? (
        blocks.map((b, i) => (
          <rect
            key={i}
            x={b.x}
            y={b.y}
            width={b.width}
            height={b.height}
            fill={`rgb(${b.rgb[0]},${b.rgb[1]},${b.rgb[2]})`}
            shapeRendering="crispEdges"
          />
        ))
      ) : (
        <rect x={x} y={y} width={width} height={height} fill="#0f0f12" fillOpacity={0.82} />
      )}
      {pending && (
        <rect x={x} y={y} width={width} height={height} fill="none" stroke="#ffffff" strokeWidth={2} strokeDasharray="8 6" />
      )}
    </g>
  );
}

function Shape(props: { a: Anotacion; output: Output; font: FontBox; picture: Pixels | null; pending?: boolean }) {
  const { a, output, font, picture, pending = false } = props;
  if (a.kind === 'blur') return <Cover a={a} output={output} picture={picture} pending={pending} />;
  const color = a.color ?? '';
  return (
    <g>
      {previewMarks(a, output, font).map((mark, i) => (
        <MarkShape key={i} mark={mark} color={color} />
      ))}
    </g>
  );
}

export function AnnotationLayer(props: {
  annotations: Anotacion[];
  tool: EditorTool | null;
  colour: string;
  /** null until the picture box has been measured */
  output: Output | null;
  font: FontBox;
  /** the captured picture's pixels, once read */
  picture: Pixels | null;
  onAdd(annotation: Anotacion): void;
  /** a press with the text tool, at its event time */
  onPlaceText(at: Point, time: number): void;
}) {
  const { annotations, tool, colour, output, font, picture, onAdd, onPlaceText } = props;
  const [pending, setPending] = useState<Anotacion | null>(null);
  const pendingRef = useRef<Anotacion | null>(null);
  const setLive = (a: Anotacion | null) => {
    pendingRef.current = a;
    setPending(a);
  };

  // A drag in progress belongs to the tool that started it.
  useEffect(() => {
    pendingRef.current = null;
    setPending(null);
  }, [tool]);

  const end = () => {
    const drawn = pendingRef.current;
    if (!drawn) return;
    setLive(null);
    const kept = finishDrag(drawn);
    if (kept) onAdd(kept);
  };

  // The preview draws the very records the export sends, so the sizes they carry are the ones
  // shown.
  const shown = useMemo(
    () => (output ? annotationsForFile(pending ? [...annotations, pending] : annotations, output, font) : []),
    [annotations, pending, output, font],
  );

  return (
    <svg
      className="absolute inset-0 h-full w-full"
      // Drawn in page pixels: text and strokes are sized as the file will have them.
      viewBox={output ? `0 0 ${output.view.width} ${output.view.height}` : VIEW_BOX}
      preserveAspectRatio="none"
      style={{ pointerEvents: tool ? 'auto' : 'none', cursor: tool ? 'crosshair' : undefined, touchAction: 'none' }}
      onPointerDown={(e) => {
        if (!tool || e.button !== 0) return;
        if (tool === 'text') {
          // The text field keeps the focus: keys typed before this press may still be on their
          // way to it, and they belong to the text placed here.
          e.preventDefault();
          onPlaceText(where(e), e.timeStamp);
          return;
        }
        const made = press(tool, where(e), colour, '', annotations);
        if (made === null) return;
        if ('add' in made) onAdd(made.add);
        else setLive(made.pending);
      }}
      onPointerMove={(e) => {
        if (pendingRef.current) setLive(dragTo(pendingRef.current, where(e)));
      }}
      onPointerUp={end}
      onPointerLeave={end}
      onPointerCancel={end}
    >
      {output &&
        shown.map((a, i) => (
          <Shape key={i} a={a} output={output} font={font} picture={picture} pending={pending !== null && i === shown.length - 1} />
        ))}
    </svg>
  );
}

export function CropLayer(props: {
  crop: Recorte | null;
  cropMode: boolean;
  label: string;
  onCrop(crop: Recorte | null): void;
}) {
  const { crop, cropMode, label, onCrop } = props;
  const [drag, setDrag] = useState<{ from: Point; to: Point } | null>(null);
  const dragRef = useRef<{ from: Point; to: Point } | null>(null);
  const setLive = (d: { from: Point; to: Point } | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  useEffect(() => {
    if (!cropMode) {
      dragRef.current = null;
      setDrag(null);
    }
  }, [cropMode]);

  const end = () => {
    const done = dragRef.current;
    if (!done) return;
    setLive(null);
    onCrop(cropFromDrag(done.from, done.to));
  };

  if (!cropMode && !crop) return null;
  const shown = drag ? normalizeCrop(drag.from, drag.to) : crop;
  return (
    <svg
      aria-label={label}
      role="img"
      className="absolute inset-0 h-full w-full"
      viewBox={VIEW_BOX}
      preserveAspectRatio="none"
      style={{ pointerEvents: cropMode ? 'auto' : 'none', cursor: cropMode ? 'crosshair' : undefined, touchAction: 'none' }}
      onPointerDown={(e) => {
        if (!cropMode || e.button !== 0) return;
        const at = where(e);
        setLive({ from: at, to: at });
      }}
      onPointerMove={(e) => {
        if (dragRef.current) setLive({ from: dragRef.current.from, to: where(e) });
      }}
      onPointerUp={end}
      onPointerLeave={end}
      onPointerCancel={end}
    >
      {shown ? (
        <>
          <path
            fill="#000000"
            fillOpacity={0.55}
            fillRule="evenodd"
            d={`M0 0H${V}V${V}H0Z M${shown.x1 * V} ${shown.y1 * V}H${shown.x2 * V}V${shown.y2 * V}H${shown.x1 * V}Z`}
          />
          <rect
            x={shown.x1 * V}
            y={shown.y1 * V}
            width={(shown.x2 - shown.x1) * V}
            height={(shown.y2 - shown.y1) * V}
            fill="none"
            stroke="#0a9bff"
            strokeWidth={2}
            {...onScreen}
          />
        </>
      ) : (
        <rect x={0} y={0} width={V} height={V} fill="rgba(10,155,255,0.06)" />
      )}
    </svg>
  );
}
