import { strictErrorText } from '../../shared/errors';
import type { ExportProgress, ExportRequest, ExportResult } from '../../shared/types';

export interface ExportView {
  /** set while an export runs, and only then */
  progress: ExportProgress | null;
  result: ExportResult | null;
  error: string | null;
}

export const IDLE_EXPORT: ExportView = { progress: null, result: null, error: null };

export interface ExportDeps {
  exportMedia(request: ExportRequest): Promise<ExportResult>;
  pickSaveFile(extension: string, directory: string | null): Promise<string | null>;
  show(view: ExportView): void;
}

export interface Exporter {
  running(): boolean;
  run(request: ExportRequest): Promise<void>;
  /** Asks for a file, then exports into it with the request made for that file. */
  saveAs(extension: string, directory: string | null, requestFor: (file: string) => ExportRequest): Promise<void>;
  progress(progress: ExportProgress): void;
}

// Kept outside React so that two presses in the same tick (Ctrl+S held, a double click) see the
// first export already running, which a state update would only show after the next render.
export function createExporter(deps: ExportDeps): Exporter {
  let view = IDLE_EXPORT;
  let busy = false;
  const show = (next: ExportView) => {
    view = next;
    deps.show(next);
  };

  const run = (request: ExportRequest): Promise<void> => {
    if (busy) return Promise.resolve();
    busy = true;
    show({ progress: { stage: 'reading', done: 0, total: 1 }, result: null, error: null });
    let answer: Promise<ExportResult>;
    try {
      answer = deps.exportMedia(request);
    } catch (failure) {
      answer = Promise.reject(failure);
    }
    return answer.then(
      (result) => {
        busy = false;
        show({ progress: null, result, error: null });
      },
      (failure: unknown) => {
        busy = false;
        show({ progress: null, result: null, error: strictErrorText(failure) });
      },
    );
  };

  return {
    running: () => busy,
    run,
    saveAs(extension, directory, requestFor) {
      if (busy) return Promise.resolve();
      return deps.pickSaveFile(extension, directory).then(
        (file) => (file === null || file === undefined ? undefined : run(requestFor(file))),
        // A dialog that could not be shown changes nothing, as a cancelled one does.
        (failure: unknown) => console.error('editor: no se ha podido abrir el diálogo de guardar', failure),
      );
    },
    progress(progress) {
      // "done" arrives just before the answer, which clears the bar anyway.
      if (!busy || progress.stage === 'done') return;
      show({ ...view, progress });
    },
  };
}
