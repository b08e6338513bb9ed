import { useEffect, useMemo, useReducer, useRef, useState } from 'react';
import {
  convertFileSrc,
  export_media,
  listen,
  pick_directory,
  pick_save_file,
  reveal_in_explorer,
  useTranslate,
} from '../../shared/ipc';
import { strictErrorText } from '../../shared/errors';
import { watchSuperKey, windowsKeyDown } from '../../shared/tecla-super';
import { EVENTS, type ExportProgress, type Recorte, type SessionInfo } from '../../shared/types';
import type { Pixels } from '../overlay/mosaico';
import { AnnotationToolbar } from './Barra';
import { AnnotationLayer, CropLayer } from './Capas';
import { type EditorTool, INITIAL_COLOUR } from './dibujo';
import { createExporter, IDLE_EXPORT } from './exportar';
import { annotationsReducer, NO_ANNOTATIONS } from './lista';
import { ExportPanel, type RevealFailure } from './Panel';
import { exportRequest, folderOrNull, initialPanel, panelReducer } from './panel';
import { annotationsForFile, measureFontBox, outputOf } from './previa';
import { cropPixelSize, referenceSize } from './recorte';
import { editorKey, isTextField } from './teclas';
import { fitBox, previewUrl, readPixels } from './vista';

// Four 10-pixel squares in a 20-pixel tile.
const CHECKERBOARD = {
  backgroundColor: '#1c1c1c',
  backgroundImage: 'conic-gradient(#1c1c1c 25%, #242424 0 50%, #1c1c1c 0 75%, #242424 0)',
  backgroundSize: '20px 20px',
};

export function Edicion(props: { session: SessionInfo; saveDirectory: string; onClose(): void }) {
  const { session, saveDirectory, onClose } = props;
  const { region } = session;
  const translate = useTranslate();

  const [{ list: annotations }, change] = useReducer(annotationsReducer, NO_ANNOTATIONS);
  const [tool, setTool] = useState<EditorTool | null>(null);
  const [colour, setColour] = useState(INITIAL_COLOUR);
  const [text, setText] = useState('');
  const [keptSince, setKeptSince] = useState<number | null>(null);
  const [crop, setCrop] = useState<Recorte | null>(null);
  const [cropMode, setCropMode] = useState(false);
  const [area, setArea] = useState({ width: 0, height: 0 });
  const areaRef = useRef<HTMLDivElement>(null);
  const [url] = useState(() => previewUrl(session.imagePath, convertFileSrc));
  const [view, setView] = useState({ width: 0, height: 0 });
  const boxRef = useRef<HTMLDivElement>(null);
  const [font] = useState(() => measureFontBox(() => document.createElement('canvas').getContext('2d')));
  const [picture, setPicture] = useState<Pixels | null>(null);
  const wantPixels = tool === 'blur' || annotations.some((a) => a.kind === 'blur');

  const reference = referenceSize(crop, region);
  const [panel, dispatch] = useReducer(panelReducer, null, () => initialPanel(reference, saveDirectory));
  useEffect(() => {
    dispatch({ type: 'reference', size: { width: reference.width, height: reference.height } });
  }, [reference.width, reference.height]);

  const [exportView, setExportView] = useState(IDLE_EXPORT);
  // Why the folder of an exported file could not be shown; any change of the export clears it.
  const [revealFailure, setRevealFailure] = useState<RevealFailure | null>(null);
  const [exporter] = useState(() =>
    createExporter({
      exportMedia: export_media,
      pickSaveFile: pick_save_file,
      show: (view) => {
        setExportView(view);
        setRevealFailure(null);
      },
    }),
  );

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    listen<ExportProgress>(EVENTS.exportProgress, (e) => exporter.progress(e.payload)).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      (failure) => console.error('editor: no se recibe el progreso de la exportación', failure),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [exporter]);

  // The viewing area's padding counts: the box is fitted to the area less 16 pixels on each side.
  useEffect(() => {
    const element = areaRef.current;
    if (!element) return;
    const measure = () => setArea({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // The preview's scale against the file: the box's size on screen, as laid out.
  useEffect(() => {
    const element = boxRef.current;
    if (!element) return;
    const measure = () => {
      const { width, height } = element.getBoundingClientRect();
      setView((old) => (old.width === width && old.height === height ? old : { width, height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // A blur box shows the blocks the file will have, which are made of the picture's pixels; they
  // are read once, when first needed.
  useEffect(() => {
    if (!wantPixels || picture || url === '') return;
    let gone = false;
    readPixels(url).then(
      (read) => {
        if (!gone) setPicture(read);
      },
      (failure) => console.error('editor: no se pueden leer los píxeles de la captura', failure),
    );
    return () => {
      gone = true;
    };
  }, [wantPixels, picture, url]);

  const output = useMemo(
    () => outputOf(view, region, crop, panel.width, panel.height),
    [view, region, crop, panel.width, panel.height],
  );
  const forFile = () => (output ? annotationsForFile(annotations, output, font) : annotations);
  const exportNow = (copy: boolean) => void exporter.run(exportRequest(panel, session.id, forFile(), crop, null, copy));
  const saveAs = () =>
    void exporter.saveAs(panel.format, folderOrNull(panel.folder), (file) =>
      exportRequest(panel, session.id, forFile(), crop, file, false),
    );
  const pickFolder = () =>
    pick_directory(folderOrNull(panel.folder)).then(
      (folder) => {
        if (folder !== null) dispatch({ type: 'folder', folder });
      },
      (failure) => console.error('editor: no se ha podido elegir la carpeta', failure),
    );
  const reveal = (path: string) => {
    setRevealFailure(null);
    reveal_in_explorer(path).catch((failure: unknown) => setRevealFailure({ path, text: strictErrorText(failure) }));
  };

  const toggleTool = (next: EditorTool) => setTool((current) => (current === next ? null : next));
  const toggleCropMode = () => {
    setCropMode((on) => !on);
    setTool(null);
  };
  const undo = () => change({ type: 'undo' });

  // One listener for the page's whole life, acting on the latest render's state.
  const onKey = useRef<(e: KeyboardEvent, windows: boolean) => void>(() => {});
  onKey.current = (e, windows) => {
    const action = editorKey(
      { key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, windows, inTextField: isTextField(document.activeElement as HTMLInputElement | null) },
      { cropMode, tool },
    );
    if (!action) return;
    switch (action.kind) {
      case 'tool':
        toggleTool(action.tool);
        break;
      case 'crop':
        toggleCropMode();
        break;
      case 'undo':
        e.preventDefault();
        undo();
        break;
      case 'leaveCrop':
        setCropMode(false);
        break;
      case 'dropTool':
        setTool(null);
        break;
      case 'close':
        onClose();
        break;
      case 'export':
        // The engine's own save would offer the page's source.
        e.preventDefault();
        exportNow(false);
        break;
      case 'saveAs':
        e.preventDefault();
        saveAs();
        break;
    }
  };
  useEffect(() => {
    const superKey = watchSuperKey(window);
    const onKeyDown = (e: KeyboardEvent) => onKey.current(e, windowsKeyDown(e, superKey));
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      superKey.stop();
    };
  }, []);

  const box = fitBox({ width: area.width - 32, height: area.height - 32 }, region);
  const boxStyle = box
    ? { width: box.width, height: box.height }
    : { maxWidth: '100%', maxHeight: '100%', width: '100%', height: '100%' };
  const cropSize = crop ? cropPixelSize(crop, region) : null;
  const cropLit = cropMode || crop !== null;

  return (
    <div className="flex h-full w-full">
      <div className="flex min-w-0 flex-1 flex-col">
        <div
          ref={areaRef}
          className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden p-4"
          style={CHECKERBOARD}
        >
          <div ref={boxRef} className="relative shrink-0" style={boxStyle}>
            {url !== '' ? (
              <img
                src={url}
                alt=""
                draggable={false}
                className="pointer-events-none absolute inset-0 h-full w-full object-contain"
              />
            ) : (
              <div className="absolute inset-0 flex items-center justify-center text-[12px] text-neutral-500">
                {translate('Sin vista previa')}
              </div>
            )}
            <AnnotationLayer
              annotations={annotations}
              tool={tool}
              colour={colour}
              output={output}
              font={font}
              picture={picture}
              onAdd={(annotation) => change({ type: 'add', annotation })}
              onPlaceText={(at, time) => {
                change({ type: 'placeText', at, colour, text, time });
                setKeptSince(time);
              }}
            />
            <CropLayer crop={crop} cropMode={cropMode} label={translate('Lo que se va a exportar')} onCrop={setCrop} />
          </div>
          <div className="absolute bottom-3 left-1/2 flex -translate-x-1/2 items-center gap-0.5 rounded-full border border-linea-fuerte bg-[#161618]/90 p-1 shadow-float backdrop-blur-sm">
            <button
              type="button"
              title={translate('Recortar la imagen (C)')}
              aria-pressed={cropLit}
              onClick={toggleCropMode}
              className={`h-7 rounded-full px-3 text-[12px] font-medium tabular-nums transition-colors ${
                cropLit ? 'bg-marca text-white' : 'text-neutral-200 hover:bg-realce'
              }`}
            >
              {cropSize ? `${cropSize.width} × ${cropSize.height}` : translate('Recortar')}
            </button>
            {crop && (
              <button
                type="button"
                title={translate('Quitar el recorte')}
                aria-label={translate('Quitar el recorte')}
                onClick={() => {
                  setCrop(null);
                  setCropMode(false);
                }}
                className="flex size-7 items-center justify-center rounded-full text-[15px] leading-none text-neutral-300 transition-colors hover:bg-realce hover:text-white"
              >
                ×
              </button>
            )}
          </div>
        </div>
        <AnnotationToolbar
          tool={tool}
          colour={colour}
          text={text}
          count={annotations.length}
          onTool={toggleTool}
          onColour={setColour}
          onText={(typed, keyTime) => {
            setText(typed);
            change({ type: 'typed', text: typed, keyTime });
          }}
          onUndo={undo}
          onClear={() => change({ type: 'clear' })}
          keptSince={keptSince}
          onLetGo={() => setKeptSince(null)}
        />
      </div>
      <ExportPanel
        state={panel}
        dispatch={dispatch}
        view={exportView}
        onExport={exportNow}
        onSaveAs={saveAs}
        onPickFolder={pickFolder}
        onReveal={reveal}
        revealFailure={revealFailure}
      />
    </div>
  );
}
