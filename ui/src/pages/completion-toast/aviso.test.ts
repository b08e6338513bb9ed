import { describe, expect, it } from 'vitest';
import { EN } from '../../shared/i18n-en';
import { ZH } from '../../shared/i18n-zh';
import { readNotice } from './aviso';

describe('the toast notice', () => {
  it.each<{ name: string; value: unknown; notice: ReturnType<typeof readNotice> }>([
    { name: 'an AI result', value: null, notice: null },
    {
      name: 'a recovered recording',
      value: { title: 'Grabación recuperada', detail: '/home/ana/Vídeos/a.mp4', failed: false },
      notice: { title: 'Grabación recuperada', detail: '/home/ana/Vídeos/a.mp4', failed: false },
    },
    { name: 'a title that is not text', value: { title: 3, detail: '/a', failed: false }, notice: null },
    { name: 'no failure flag', value: { title: 'Grabación recuperada', detail: '/a' }, notice: null },
    { name: 'a number', value: 4, notice: null },
  ])('$name', ({ value, notice }) => {
    expect(readNotice(value)).toEqual(notice);
  });

  // The core sends these titles; the page shows them through the tables.
  it.each(['Grabación recuperada', 'Grabaciones recuperadas', 'No se pudo guardar la grabación recuperada'])(
    '"%s" is translated in both tables',
    (title) => {
      for (const table of [EN, ZH]) {
        const row = table.find(([source]) => source === title);
        expect(row?.[1], title).toBeTruthy();
        expect(row?.[1]).not.toBe(title);
      }
    },
  );

  // The AI task list's notice is written in Chinese, as the AI texts are: English has its own
  // words for it, the Chinese table keeps it as it is.
  it('"AI 任务列表无法读取，已另存" is in both tables', () => {
    const title = 'AI 任务列表无法读取，已另存';
    const english = EN.find(([source]) => source === title)?.[1];
    expect(english).toBeTruthy();
    expect(english).not.toBe(title);
    expect(ZH.find(([source]) => source === title)?.[1]).toBe(title);
  });
});
