import { useEffect, useRef } from 'react';
import { MAGNIFIER_BLOCK, MAGNIFIER_CANVAS, MAGNIFIER_ZOOM, magnifierBlock, placeMagnifier } from './colocacion';
import type { Size } from './geometria';
import { type MagnifierInput, magnifierShown, type PointerState, type PointerStore, usePointer } from './puntero';

interface MagnifierProps extends Omit<MagnifierInput, 'pointerKnown'> {
  store: PointerStore;
  picture: HTMLCanvasElement;
  scale: number;
  page: Size;
}

export function Magnifier({ store, picture, scale, page, ...input }: MagnifierProps) {
  const pointer = usePointer(store);
  if (!magnifierShown({ ...input, pointerKnown: pointer.known })) return null;
  return <MagnifierView pointer={pointer} picture={picture} scale={scale} page={page} />;
}

function MagnifierView({ pointer, picture, scale, page }: { pointer: PointerState; picture: HTMLCanvasElement; scale: number; page: Size }) {
  const { x, y, colour } = pointer;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const pixel = {
    x: Math.min(Math.max(Math.round(x * scale), 0), picture.width - 1),
    y: Math.min(Math.max(Math.round(y * scale), 0), picture.height - 1),
  };
  const block = magnifierBlock(pixel, picture);

  useEffect(() => {
    const ctx = canvasRef.current?.getContext('2d');
    if (!ctx) return;
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, MAGNIFIER_CANVAS, MAGNIFIER_CANVAS);
    ctx.drawImage(picture, block.sx, block.sy, MAGNIFIER_BLOCK, MAGNIFIER_BLOCK, 0, 0, MAGNIFIER_CANVAS, MAGNIFIER_CANVAS);
    ctx.strokeStyle = 'rgba(255,255,255,0.28)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let i = MAGNIFIER_ZOOM; i < MAGNIFIER_CANVAS; i += MAGNIFIER_ZOOM) {
      ctx.moveTo(i + 0.5, 0);
      ctx.lineTo(i + 0.5, MAGNIFIER_CANVAS);
      ctx.moveTo(0, i + 0.5);
      ctx.lineTo(MAGNIFIER_CANVAS, i + 0.5);
    }
    ctx.stroke();
    ctx.strokeStyle = '#3b82f6';
    ctx.lineWidth = 2;
    ctx.strokeRect(block.cx * MAGNIFIER_ZOOM, block.cy * MAGNIFIER_ZOOM, MAGNIFIER_ZOOM, MAGNIFIER_ZOOM);
  }, [picture, block.sx, block.sy, block.cx, block.cy]);

  const at = placeMagnifier({ x, y }, page);
  return (
    <>
      <div className="pointer-events-none absolute inset-y-0 w-px bg-white/25 mix-blend-difference" style={{ left: x }} />
      <div className="pointer-events-none absolute inset-x-0 h-px bg-white/25 mix-blend-difference" style={{ top: y }} />
      <div
        className="pointer-events-none absolute z-20 h-[168px] w-[148px] overflow-hidden rounded-lg bg-neutral-900/90 ring-1 ring-white/15 p-2 shadow-float"
        style={{ left: at.x, top: at.y }}
      >
        <canvas ref={canvasRef} width={MAGNIFIER_CANVAS} height={MAGNIFIER_CANVAS} className="block size-[132px] rounded" />
        <div className="mt-1 flex h-4 items-center gap-1 text-[10px] leading-4 whitespace-nowrap text-neutral-200 tabular-nums">
          <span className="flex-1 text-neutral-400">
            {pixel.x}, {pixel.y}
          </span>
          <span className="size-2.5 shrink-0 rounded-sm border border-white/30" style={{ backgroundColor: colour }} />
          <span>{colour.toUpperCase()}</span>
          <kbd className="rounded border border-white/20 px-0.5 font-sans text-[9px] leading-3 text-neutral-400">C</kbd>
        </div>
      </div>
    </>
  );
}
