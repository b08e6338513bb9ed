import { RotateCw, X } from 'lucide-react';
import { type PointerEvent as ReactPointerEvent, type Ref, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { useTranslate } from '../../shared/ipc';
import { type Corner, resizeTextBox, rotationAngle, TEXT_BOX_START, type TextBox } from './dibujo';
import { TEXT_FONT_FAMILY, TEXT_FONT_WEIGHT } from './texto';

export interface TextEditorHandle {
  commit(): void;
}

export interface TextEditorProps {
  handleRef: Ref<TextEditorHandle>;
  /** where the editor was opened, in page pixels inside the selection */
  origin: { x: number; y: number };
  color: string;
  size: number;
  onCommit(text: string, box: TextBox): void;
  onClose(): void;
}

const CORNERS: Corner[] = ['nw', 'ne', 'se', 'sw'];
const CORNER_CLASS: Record<Corner, string> = {
  nw: '-left-1.5 -top-1.5 cursor-nwse-resize',
  ne: '-right-1.5 -top-1.5 cursor-nesw-resize',
  se: '-right-1.5 -bottom-1.5 cursor-nwse-resize',
  sw: '-left-1.5 -bottom-1.5 cursor-nesw-resize',
};

// Pressing a handle must not take the focus from the text area, or the blur would commit.
const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

export function TextEditor({ handleRef, origin, color, size, onCommit, onClose }: TextEditorProps) {
  const translate = useTranslate();
  const [box, setBox] = useState<TextBox>({ left: 0, top: 0, ...TEXT_BOX_START, rotation: 0 });
  const [text, setText] = useState('');
  const [resizing, setResizing] = useState(false);
  const [rotating, setRotating] = useState(false);
  const containerRef = useRef<HTMLDivElement>(null);
  const latest = useRef({ box, text });
  latest.current = { box, text };
  const finished = useRef(false);
  const frame = useRef(0);

  const commit = () => {
    if (finished.current) return;
    finished.current = true;
    onCommit(latest.current.text, latest.current.box);
  };
  const close = () => {
    if (finished.current) return;
    finished.current = true;
    onClose();
  };
  useImperativeHandle(handleRef, () => ({ commit }));

  useEffect(
    () => () => {
      // Dropping the tool or a new payload unmounts the editor: nothing is committed then.
      finished.current = true;
      cancelAnimationFrame(frame.current);
    },
    [],
  );

  const startRotate = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    const rect = containerRef.current!.getBoundingClientRect();
    const centre = { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    const target = e.currentTarget;
    setRotating(true);
    const move = (ev: PointerEvent) => {
      const rotation = rotationAngle(centre, { x: ev.clientX, y: ev.clientY });
      setBox((b) => ({ ...b, rotation }));
    };
    const end = () => {
      setRotating(false);
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', end);
      target.removeEventListener('pointercancel', end);
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', end);
    target.addEventListener('pointercancel', end);
  };

  const startResize = (corner: Corner) => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    const start = latest.current.box;
    const from = { x: e.clientX, y: e.clientY };
    const target = e.currentTarget;
    setResizing(true);
    const move = (ev: PointerEvent) => {
      const next = resizeTextBox(start, corner, { x: ev.clientX - from.x, y: ev.clientY - from.y });
      cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => setBox(next));
    };
    const end = () => {
      setResizing(false);
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', end);
      target.removeEventListener('pointercancel', end);
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', end);
    target.addEventListener('pointercancel', end);
  };

  return (
    <div
      ref={containerRef}
      className={`group absolute ${resizing ? '' : 'outline outline-1 outline-blue-500'}`}
      style={{
        left: origin.x + box.left,
        top: origin.y + box.top,
        width: box.width,
        height: box.height,
        transform: `rotate(${box.rotation}deg)`,
        transformOrigin: 'center',
      }}
      onPointerDown={(e) => e.stopPropagation()}
      onBlur={(e) => {
        if (!containerRef.current?.contains(e.relatedTarget as Node | null)) commit();
      }}
    >
      <textarea
        autoFocus
        value={text}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }}
        className="block h-full w-full resize-none overflow-hidden border-0 bg-transparent p-0 outline-none"
        style={{
          color,
          fontSize: Math.max(12, size),
          fontFamily: TEXT_FONT_FAMILY,
          fontWeight: TEXT_FONT_WEIGHT,
          lineHeight: 1.2,
          overflowWrap: 'break-word',
          caretColor: color,
        }}
      />
      {/* Shown on hover by style rather than by pointer events: the box appears under a resting pointer. */}
      <div className={resizing || rotating ? 'visible' : 'invisible group-hover:visible'}>
        <button
          type="button"
          aria-label={translate('删除文本')}
          title={translate('删除文本')}
          onMouseDown={keepFocus}
          onClick={close}
          className="absolute -right-2.5 -top-2.5 flex size-5 items-center justify-center rounded-full bg-red-500 text-white shadow"
        >
          <X className="size-3" aria-hidden="true" />
        </button>
        <div
          role="button"
          aria-label={translate('旋转文本')}
          title={translate('旋转文本')}
          onMouseDown={keepFocus}
          onPointerDown={startRotate}
          className="absolute left-1/2 flex size-5 -translate-x-1/2 cursor-grab items-center justify-center rounded-full bg-white text-blue-500 shadow"
          style={{ top: -46 }}
        >
          <RotateCw className="size-3" aria-hidden="true" />
        </div>
        {CORNERS.map((corner) => (
          <div
            key={corner}
            onMouseDown={keepFocus}
            onPointerDown={startResize(corner)}
            className={`absolute size-3 rounded-full border-[1.5px] border-blue-500 bg-white ${CORNER_CLASS[corner]}`}
          />
        ))}
      </div>
    </div>
  );
}
