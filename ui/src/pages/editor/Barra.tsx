import { useRef } from 'react';
import { ArrowUpRight, EyeOff, Highlighter, ListOrdered, type LucideIcon, Square, Trash2, Type } from 'lucide-react';
import { annotationColors, UndoIcon } from '../../shared/anotaciones';
import { useTranslate } from '../../shared/ipc';
import { type EditorTool, TOOLS } from './dibujo';

const ICONS: Record<EditorTool, LucideIcon> = {
  arrow: ArrowUpRight,
  box: Square,
  text: Type,
  highlight: Highlighter,
  step: ListOrdered,
  blur: EyeOff,
};

const iconButton =
  'flex size-8 shrink-0 items-center justify-center rounded-md transition-colors disabled:opacity-35 focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-marca';

function Separator() {
  return <span className="mx-1 h-5 w-px shrink-0 bg-linea" aria-hidden="true" />;
}

export function AnnotationToolbar(props: {
  tool: EditorTool | null;
  colour: string;
  text: string;
  count: number;
  onTool(tool: EditorTool): void;
  onColour(colour: string): void;
  /** keyTime: the event time of the key that made the change, or null when no key did */
  onText(text: string, keyTime: number | null): void;
  onUndo(): void;
  onClear(): void;
  /** the event time of the last text press on the picture, which left the focus in the field for
   * the keys typed before it; null once the field is the user's again */
  keptSince: number | null;
  /** a key made after that press: the field lets the focus go and the key is the editor's */
  onLetGo(): void;
}) {
  const { tool, colour, text, count, onTool, onColour, onText, onUndo, onClear, keptSince, onLetGo } = props;
  const translate = useTranslate();
  // A key's change of the field follows its keydown at once; a change without one (a paste from
  // the menu, a drop) has no key time.
  const keyTime = useRef<number | null>(null);
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-1 border-t border-linea bg-[#161618] px-3 py-2">
      {TOOLS.map(({ tool: each, label, key }) => {
        const Icon = ICONS[each];
        const selected = tool === each;
        const title = `${translate(label)} · ${key}`;
        return (
          <span key={each} className="contents">
            {each === 'blur' && <Separator />}
            <button
              type="button"
              title={title}
              aria-label={title}
              aria-pressed={selected}
              onClick={() => onTool(each)}
              className={`${iconButton} ${selected ? 'bg-marca text-white' : 'text-neutral-300 hover:bg-realce hover:text-white'}`}
            >
              <Icon className="size-[17px]" aria-hidden="true" />
            </button>
          </span>
        );
      })}
      {tool !== 'blur' && (
        <>
          <Separator />
          {annotationColors.map((c) => (
            <button
              key={c}
              type="button"
              title={c}
              aria-label={translate('Color {color}', { color: c })}
              aria-pressed={colour === c}
              onClick={() => onColour(c)}
              className={`mx-0.5 size-5 shrink-0 rounded-full border-2 transition-transform hover:scale-110 ${
                colour === c ? 'border-white' : 'border-white/10'
              }`}
              style={{ backgroundColor: c }}
            />
          ))}
        </>
      )}
      {tool === 'text' && (
        <input
          type="text"
          value={text}
          placeholder={translate('Escribe y pulsa en la imagen')}
          onPointerDown={() => {
            if (keptSince !== null) onLetGo();
          }}
          onKeyDown={(e) => {
            if (keptSince !== null && e.timeStamp > keptSince) {
              // Typed after the press on the picture, when the field had the focus only to catch
              // late keys: the key goes to the editor's shortcuts, as it would have without that.
              e.preventDefault();
              e.currentTarget.blur();
              onLetGo();
              return;
            }
            keyTime.current = e.timeStamp;
          }}
          onKeyUp={() => {
            keyTime.current = null;
          }}
          onChange={(e) => {
            const time = keyTime.current;
            keyTime.current = null;
            onText(e.target.value, time);
          }}
          className="ml-2 h-8 w-56 min-w-0 rounded-md select-text border border-linea-fuerte bg-black/30 px-2.5 text-[12px] text-neutral-100 outline-none placeholder:text-neutral-500 focus:border-marca"
        />
      )}
      <div className="ml-auto flex items-center gap-1">
        <button
          type="button"
          title={translate('Deshacer la última (Ctrl+Z)')}
          aria-label={translate('Deshacer la última (Ctrl+Z)')}
          disabled={count === 0}
          onClick={onUndo}
          className={`${iconButton} text-neutral-300 enabled:hover:bg-realce enabled:hover:text-white`}
        >
          <UndoIcon className="size-[17px]" aria-hidden="true" />
        </button>
        <button
          type="button"
          title={translate('Quitar todas')}
          aria-label={translate('Quitar todas')}
          disabled={count === 0}
          onClick={onClear}
          className={`${iconButton} text-neutral-300 enabled:hover:bg-red-500/20 enabled:hover:text-red-300`}
        >
          <Trash2 className="size-[17px]" aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
