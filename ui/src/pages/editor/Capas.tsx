import { type PointerEvent as ReactPointerEvent, useEffect, useRef, useState } from 'react';
import type { Anotacion, Recorte } from '../../shared/types';
import { arrowHeads, dragTo, type EditorTool, finishDrag, type Point, pointIn, press } from './dibujo';
import { normalizeCrop, cropFromDrag } from './recorte';

// Both layers draw in a 1000 x 1000 view box stretched over the picture, so fractions of the
// picture are view units divided by 1000; strokes keep their width on screen.
const V = 1000;
const VIEW_BOX = `0 0 ${V} ${V}`;
const onScreen = { vectorEffect: 'non-scaling-stroke' as const };

function where(e: ReactPointerEvent<SVGSVGElement>): Point {
  return pointIn(e.clientX, e.clientY, e.currentTarget.getBoundingClientRect());
}

function Shape({ a }: { a: Anotacion }) {
  const color = a.color ?? '';
  const x = Math.min(a.x1, a.x2) * V;
  const y = Math.min(a.y1, a.y2) * V;
  const width = Math.abs(a.x2 - a.x1) * V;
  const height = Math.abs(a.y2 - a.y1) * V;
  switch (a.kind) {
    case 'box':
      return <rect x={x} y={y} width={width} height={height} fill="none" stroke={color} strokeWidth={6} {...onScreen} />;
    case 'highlight':
      return <rect x={x} y={y} width={width} height={height} fill={color} fillOpacity={0.32} />;
    case 'blur':
      return (
        <rect
          x={x}
          y={y}
          width={width}
          height={height}
          fill="#0f0f12"
          fillOpacity={0.82}
          stroke="#ffffff"
          strokeWidth={2}
          strokeDasharray="8 6"
          {...onScreen}
        />
      );
    case 'arrow': {
      const [left, right] = arrowHeads(a, V);
      const end = { x: a.x2 * V, y: a.y2 * V };
      return (
        <g stroke={color} strokeWidth={6} strokeLinecap="round">
          <line x1={a.x1 * V} y1={a.y1 * V} x2={end.x} y2={end.y} {...onScreen} />
          <line x1={end.x} y1={end.y} x2={left.x} y2={left.y} {...onScreen} />
          <line x1={end.x} y1={end.y} x2={right.x} y2={right.y} {...onScreen} />
        </g>
      );
    }
    case 'text':
      return (
        <text x={a.x1 * V} y={a.y1 * V} fontSize={34} fontWeight={600} dominantBaseline="hanging" fill={color}>
          {a.text}
        </text>
      );
    case 'step':
      return (
        <g>
          <circle cx={a.x1 * V} cy={a.y1 * V} r={38} fill="#ffffff" />
          <circle cx={a.x1 * V} cy={a.y1 * V} r={32} fill={color} />
          <text
            x={a.x1 * V}
            y={a.y1 * V}
            fontSize={38}
            fontWeight={700}
            fill="#ffffff"
            textAnchor="middle"
            dominantBaseline="central"
          >
            {a.text}
          </text>
        </g>
      );
    default:
      return null;
  }
}

export function AnnotationLayer(props: {
  annotations: Anotacion[];
  tool: EditorTool | null;
  colour: string;
  text: string;
  onAdd(annotation: Anotacion): void;
}) {
  const { annotations, tool, colour, text, onAdd } = props;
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

  return (
    <svg
      className="absolute inset-0 h-full w-full"
      viewBox={VIEW_BOX}
      preserveAspectRatio="none"
      style={{ pointerEvents: tool ? 'auto' : 'none', cursor: tool ? 'crosshair' : undefined, touchAction: 'none' }}
      onPointerDown={(e) => {
        if (!tool || e.button !== 0) return;
        const made = press(tool, where(e), colour, text, annotations);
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
      {annotations.map((a, i) => (
        <Shape key={i} a={a} />
      ))}
      {pending && <Shape a={pending} />}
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
