// @vitest-environment happy-dom
import { MotionGlobalConfig } from 'framer-motion';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AiTask } from '../../../shared/types';
import { installShell } from '../../../testing/fakes';
import { AiTasksView } from './AiTasksView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// The result's fade would outlive the test in the fake document's animation timer.
MotionGlobalConfig.skipAnimations = true;

const TASK: AiTask = {
  id: 't1',
  ownerId: 'u1',
  status: 'completed',
  createdAt: '2025-03-04T05:06:07.123+00:00',
  updatedAt: '2025-03-04T05:06:09+00:00',
  originalPath: '/ai/originals/t1/1.png',
  originalPaths: ['/ai/originals/t1/1.png'],
  multiImage: false,
  outputRatio: 'auto',
  promptProfile: 'single_minimal_v1',
  outputLanguage: 'es',
  resultPath: '/save/Glimmora-AI-t1.png',
  error: null,
  attempt: 1,
  remoteJobId: 'job',
  recoverable: false,
  pendingRegeneration: false,
};

// The core as the tab sees it: one finished task whose result loads.
const answer = (cmd: string) => {
  if (cmd === 'list_ai_tasks') return Promise.resolve([TASK]);
  if (cmd === 'ai_result_bytes') return Promise.resolve(new Uint8Array([0x89, 0x50, 0x4e, 0x47]).buffer);
  return Promise.resolve(null);
};

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

describe('the AI tab’s preview', () => {
  let root: Root;

  beforeEach(async () => {
    installShell(answer);
    root = createRoot(document.body.appendChild(document.createElement('div')));
    await act(async () => root.render(<AiTasksView />));
    await settle();
    await settle();
  });

  afterEach(() => {
    act(() => root.unmount());
    document.body.replaceChildren();
    vi.unstubAllGlobals();
  });

  // The webview draws a native tooltip for a `title` under the pointer and keeps it there while
  // the pointer stays: over the enlarged preview the click just opened.
  it('opens the enlarged preview from a button with a name but no native tooltip', async () => {
    const expand = document.querySelector<HTMLButtonElement>('button[aria-label="放大预览"]');
    expect(expand, 'the expand button over a loaded result').not.toBeNull();
    const stage = expand!.parentElement!;
    expect(stage.querySelector('img[alt="AI 整理结果"]')).not.toBeNull();
    expect([stage, ...stage.querySelectorAll('*')].filter((element) => element.hasAttribute('title'))).toEqual([]);

    await act(async () => expand!.click());
    expect(document.querySelector('dialog[aria-label="整理结果大图"]')).not.toBeNull();
  });
});
