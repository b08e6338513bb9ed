import { describe, expect, it } from 'vitest';
import type { AiTask } from '../../../shared/types';
import { type AiAction, actionEnabled, createAiTabStore } from './tasks';
import { errorLine, originalLabel, retryLabel, stageView, tilePicture } from './view';

function task(id: string, change: Partial<AiTask> = {}): AiTask {
  return {
    id,
    ownerId: 'u1',
    status: 'completed',
    createdAt: '2025-03-04T05:06:07.123+00:00',
    updatedAt: '2025-03-04T05:06:09+00:00',
    originalPath: `/ai/originals/${id}/1.png`,
    originalPaths: [`/ai/originals/${id}/1.png`],
    multiImage: false,
    outputRatio: 'auto',
    promptProfile: 'single_minimal_v1',
    outputLanguage: 'es',
    resultPath: `/save/Glimmora-AI-${id}.png`,
    error: null,
    attempt: 1,
    remoteJobId: 'job',
    recoverable: false,
    pendingRegeneration: false,
    ...change,
  };
}

interface Pending<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

const ACTIONS: readonly AiAction[] = ['original', 'delete', 'retry', 'copy', 'save'];

// A core whose answers the test hands out one by one and in any order, and object URLs whose
// lifetime is tracked.
function setUp() {
  const lists: Pending<AiTask[]>[] = [];
  const bytes: { id: string; answer: Pending<ArrayBuffer> }[] = [];
  const commands: { action: AiAction; id: string; answer: Pending<unknown> }[] = [];
  const live = new Set<string>();
  const revoked: string[] = [];
  let made = 0;
  let fire = () => {};
  let unsubscribed = 0;
  const store = createAiTabStore({
    list: () => new Promise((resolve, reject) => lists.push({ resolve, reject })),
    resultBytes: (id) => new Promise((resolve, reject) => bytes.push({ id, answer: { resolve, reject } })),
    commands: Object.fromEntries(
      ACTIONS.map((action) => [
        action,
        (id: string) => new Promise((resolve, reject) => commands.push({ action, id, answer: { resolve, reject } })),
      ]),
    ) as Record<AiAction, (id: string) => Promise<unknown>>,
    listen: (handler) => {
      fire = handler;
      return Promise.resolve(() => (unsubscribed += 1));
    },
    createUrl: (buffer) => {
      const url = `blob:${++made}:${new TextDecoder().decode(buffer)}`;
      live.add(url);
      return url;
    },
    revokeUrl: (url) => {
      expect(live.has(url), `revoking ${url}`).toBe(true);
      live.delete(url);
      revoked.push(url);
    },
  });
  const pictureOf = (id: string) => new TextEncoder().encode(id).buffer as ArrayBuffer;
  return {
    store,
    lists,
    bytes,
    commands,
    live,
    revoked,
    fire: () => fire(),
    unsubscribed: () => unsubscribed,
    /** answers every picture request still open with bytes naming its task */
    answerPictures: () => {
      for (const request of bytes.splice(0)) request.answer.resolve(pictureOf(request.id));
    },
  };
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function started(tasks: AiTask[]) {
  const s = setUp();
  s.store.start();
  s.lists[0].resolve(tasks);
  await settle();
  return s;
}

const enabled = (s: ReturnType<typeof setUp>) =>
  Object.fromEntries(ACTIONS.map((action) => [action, actionEnabled(s.store.getState(), action)]));

describe('AI tab states', () => {
  it('an empty list says so and offers nothing', async () => {
    const s = await started([]);
    const state = s.store.getState();
    expect(stageView(state)).toEqual({
      kind: 'status',
      icon: 'picture',
      text: '暂无任务',
      hint: '截图后点击 AI 整理，结果会显示在这里',
    });
    expect(enabled(s)).toEqual({ original: false, delete: false, retry: false, copy: false, save: false });
    expect(state.selectedId).toBeNull();
    expect(s.bytes).toEqual([]);
  });

  it.each([
    {
      name: 'processing, nothing saved yet',
      task: task('p', { status: 'processing', resultPath: null }),
      stage: { kind: 'status', icon: 'spinning', text: '正在理解截图并重新编排…', hint: null },
      actions: { original: true, delete: false, retry: false, copy: false, save: false },
      retry: '重新生成',
    },
    {
      name: 'failed, recoverable',
      task: task('f', { status: 'failed', resultPath: null, error: 'AI 服务暂时不可用', recoverable: true }),
      stage: { kind: 'status', icon: 'alert', text: 'AI 服务暂时不可用', hint: null },
      actions: { original: true, delete: true, retry: true, copy: false, save: false },
      retry: '继续处理',
    },
    {
      name: 'failed, not recoverable, without a text',
      task: task('g', { status: 'refused', resultPath: null }),
      stage: { kind: 'status', icon: 'alert', text: '没有可显示的结果', hint: null },
      actions: { original: true, delete: true, retry: true, copy: false, save: false },
      retry: '重新生成',
    },
    {
      name: 'completed, picture still on its way',
      task: task('c', { multiImage: true }),
      stage: { kind: 'status', icon: 'picture', text: '正在加载本地图片…', hint: null },
      actions: { original: true, delete: true, retry: true, copy: true, save: true },
      retry: '重新生成',
    },
  ])('$name', async ({ task: shown, stage, actions, retry }) => {
    const s = await started([shown]);
    const state = s.store.getState();
    expect(stageView(state)).toEqual(stage);
    expect(enabled(s)).toEqual(actions);
    expect(retryLabel(shown)).toBe(retry);
    expect(originalLabel(shown)).toBe(shown.multiImage ? '查看全部原图' : '查看原图');
    expect(errorLine(state)).toBeNull();
  });

  it('a processing task that kept an earlier result shows it and offers copy and save', async () => {
    const s = await started([task('p', { status: 'processing', error: 'x' })]);
    s.answerPictures();
    await settle();
    const state = s.store.getState();
    expect(stageView(state)).toEqual({ kind: 'picture', url: 'blob:1:p' });
    expect(enabled(s)).toEqual({ original: true, delete: false, retry: false, copy: true, save: true });
    // Under a shown picture the task's own failure is still told.
    expect(errorLine(state)).toBe('x');
  });

  it('a picture that cannot be read puts the failure in the error line', async () => {
    const s = await started([task('c')]);
    s.bytes[0].answer.reject('结果暂不可用');
    await settle();
    expect(errorLine(s.store.getState())).toBe('结果暂不可用');
  });
});

describe('AI task list', () => {
  it('drops an older answer that arrives after a newer one', async () => {
    const s = setUp();
    s.store.start();
    await settle();
    s.fire();
    s.lists[1].resolve([task('b')]);
    await settle();
    s.lists[0].resolve([task('a')]);
    await settle();
    expect(s.store.getState().tasks.map((t) => t.id)).toEqual(['b']);
    s.fire();
    s.fire();
    s.lists[3].resolve([task('d')]);
    s.lists[2].reject('stale failure');
    await settle();
    expect(s.store.getState()).toMatchObject({ selectedId: 'd', error: null });
  });

  it('keeps the selection while its task is listed and moves to the first task when it goes', async () => {
    const s = await started([task('a'), task('b'), task('c')]);
    expect(s.store.getState().selectedId).toBe('a');
    s.store.select('c');
    s.fire();
    s.lists[1].resolve([task('z'), task('a'), task('b'), task('c')]);
    await settle();
    expect(s.store.getState().selectedId).toBe('c');
    s.fire();
    s.lists[2].resolve([task('z'), task('a')]);
    await settle();
    expect(s.store.getState().selectedId).toBe('z');
  });

  it('after deleting the selected task selects the first one and closes the enlarged view', async () => {
    const s = await started([task('a'), task('b'), task('c')]);
    s.store.select('b');
    s.answerPictures();
    await settle();
    s.store.setEnlarged(true);
    expect(s.store.getState().enlarged).toBe(true);

    const deleting = s.store.act('delete');
    expect(s.commands.map(({ action, id }) => [action, id])).toEqual([['delete', 'b']]);
    s.commands[0].answer.resolve(null);
    await settle();
    s.lists[1].resolve([task('a'), task('c')]);
    await deleting;
    expect(s.store.getState()).toMatchObject({ selectedId: 'a', enlarged: false, busy: false, error: null });
  });

  it('shows a load failure and the core text of a failed action as they are', async () => {
    const s = setUp();
    s.store.start();
    s.lists[0].reject('command list_ai_tasks not found');
    await settle();
    expect(errorLine(s.store.getState())).toBe('command list_ai_tasks not found');

    s.fire();
    s.lists[1].resolve([task('p', { status: 'processing', resultPath: null }), task('c')]);
    await settle();
    s.store.select('c');
    const deleting = s.store.act('delete');
    s.commands[0].answer.reject('正在处理的任务不能删除');
    await deleting;
    expect(s.store.getState()).toMatchObject({ error: '正在处理的任务不能删除', busy: false });
    // A failed action does not reload the list.
    expect(s.lists).toHaveLength(2);
  });
});

describe('AI actions', () => {
  it('runs one save for two quick clicks, and takes the next click once it is done', async () => {
    const s = await started([task('c')]);
    void s.store.act('save');
    void s.store.act('save');
    void s.store.act('copy');
    expect(s.commands.map(({ action }) => action)).toEqual(['save']);
    expect(s.store.getState().busy).toBe(true);
    expect(enabled(s)).toEqual({ original: false, delete: false, retry: false, copy: false, save: false });

    s.commands[0].answer.resolve('/home/u/x.png');
    await settle();
    expect(s.store.getState().busy).toBe(true);
    s.lists[1].resolve([task('c')]);
    await settle();
    expect(s.store.getState().busy).toBe(false);
    void s.store.act('save');
    expect(s.commands.map(({ action }) => action)).toEqual(['save', 'save']);
  });

  it('ends busy when the command throws before answering', async () => {
    const failing = createAiTabStore({
      list: () => Promise.resolve([task('c')]),
      resultBytes: () => new Promise(() => {}),
      commands: {
        original: () => {
          throw new Error('window.__GLIMMORA__ is missing');
        },
        delete: () => Promise.resolve(null),
        retry: () => Promise.resolve(null),
        copy: () => Promise.resolve(null),
        save: () => Promise.resolve(null),
      },
      listen: () => Promise.resolve(() => {}),
      createUrl: () => 'blob:x',
      revokeUrl: () => {},
    });
    failing.start();
    await settle();
    await failing.act('original');
    expect(failing.getState()).toMatchObject({ busy: false, error: 'window.__GLIMMORA__ is missing' });
  });

  it('ignores actions the selected task does not allow', async () => {
    const s = await started([task('p', { status: 'processing', resultPath: null })]);
    await s.store.act('delete');
    await s.store.act('retry');
    await s.store.act('save');
    expect(s.commands).toEqual([]);
  });
});

describe('AI pictures', () => {
  it('revokes the preview when the selection or the result file changes, and drops a late one unmade', async () => {
    const s = await started([task('a'), task('b'), task('c')]);
    s.answerPictures();
    await settle();
    expect(s.store.getState().preview).toEqual({ taskId: 'a', url: 'blob:1:a' });

    s.store.select('b');
    expect(s.revoked).toEqual(['blob:1:a']);
    expect(s.store.getState().preview).toBeNull();
    s.store.select('c');
    s.answerPictures();
    await settle();
    // b's answer came after the selection left it: no URL was made for it.
    expect([...s.live]).toEqual(['blob:2:c']);
    expect(s.store.getState().preview).toEqual({ taskId: 'c', url: 'blob:2:c' });

    s.fire();
    s.lists[1].resolve([task('a'), task('b'), task('c', { resultPath: '/save/Glimmora-AI-new.png', attempt: 2 })]);
    await settle();
    expect([...s.live]).toEqual([]);
    s.answerPictures();
    await settle();
    expect(s.store.getState().preview?.url).toBe('blob:3:c');
    expect(s.bytes).toEqual([]);
  });

  it('loads a tile picture only once the tile is seen, never for the selected tile, and ignores failures', async () => {
    const s = await started([task('a'), task('b'), task('c'), task('p', { status: 'processing', resultPath: null })]);
    expect(s.bytes.map(({ id }) => id)).toEqual(['a']);
    s.store.tileSeen('a');
    s.store.tileSeen('p');
    s.store.tileSeen('c');
    s.store.tileSeen('b');
    s.store.tileSeen('b');
    expect(s.bytes.map(({ id }) => id)).toEqual(['a', 'c', 'b']);
    s.bytes[1].answer.reject('结果暂不可用');
    s.bytes.splice(1, 1);
    s.answerPictures();
    await settle();
    const state = s.store.getState();
    expect(state.error).toBeNull();
    expect([...state.thumbnails]).toEqual([['b', 'blob:2:b']]);
    expect(tilePicture(state, task('a'))).toBe('blob:1:a');
    expect(tilePicture(state, task('b'))).toBe('blob:2:b');
    expect(tilePicture(state, task('c'))).toBeNull();
    // A failed picture is not asked for again for the same file.
    s.fire();
    s.lists[1].resolve(state.tasks as AiTask[]);
    await settle();
    expect(s.bytes).toEqual([]);
  });

  it('revokes a tile picture whose task left the list or got a new result', async () => {
    const s = await started([task('a'), task('b'), task('c')]);
    s.store.tileSeen('b');
    s.store.tileSeen('c');
    s.answerPictures();
    await settle();
    expect(s.live.size).toBe(3);

    s.fire();
    s.lists[1].resolve([task('a'), task('c', { resultPath: '/save/Glimmora-AI-c2.png' })]);
    await settle();
    expect(s.revoked.sort()).toEqual(['blob:2:b', 'blob:3:c']);
    s.answerPictures();
    await settle();
    expect([...s.store.getState().thumbnails]).toEqual([['c', 'blob:4:c']]);
  });

  it('leaving the tab revokes every picture, drops what is on its way and starts afresh', async () => {
    const s = await started([task('a'), task('b'), task('c')]);
    s.store.tileSeen('b');
    s.answerPictures();
    await settle();
    s.store.select('c');
    s.store.tileSeen('a');
    s.fire();
    void s.store.act('copy');
    expect([...s.live]).toEqual(['blob:2:b']);

    s.store.stop();
    expect(s.live.size).toBe(0);
    expect(s.unsubscribed()).toBe(1);
    s.answerPictures();
    s.lists[1].resolve([task('x')]);
    s.commands[0].answer.reject('剪贴板被占用');
    await settle();
    expect(s.live.size).toBe(0);
    expect(s.store.getState()).toMatchObject({ tasks: [], selectedId: null, preview: null, error: null, busy: false });

    s.store.start();
    s.lists.at(-1)!.resolve([task('a'), task('b'), task('c')]);
    await settle();
    expect(s.store.getState().selectedId).toBe('a');
    void s.store.act('copy');
    expect(s.commands.map(({ action, id }) => [action, id]).at(-1)).toEqual(['copy', 'a']);
  });
});
