import { describe, expect, it } from 'vitest';
import { createInputQueue, type PageInput } from './entrada';

const key = (k: string): PageInput => ({ kind: 'key', key: k, ctrl: false, shift: false, alt: false });

// A page reduced to what the queue reads: whether it has its picture, a press, and the selection
// a drag makes (from the press to the last point seen). Every act is logged with the selection it
// saw, as "Enter@x,y-x,y".
function page() {
  let ready = false;
  let press: { x: number; y: number } | null = null;
  let selection = '';
  const log: string[] = [];
  const timers: { fn: () => void; ms: number; live: boolean }[] = [];
  const queue = createInputQueue(
    {
      ready: () => ready,
      pressOpen: () => press !== null,
      act: (input) => {
        if (input.kind === 'press') press = { x: input.x, y: input.y };
        if (input.kind === 'release') {
          if (press) selection = `${press.x},${press.y}-${input.x},${input.y}`;
          press = null;
        }
        if (input.kind === 'key') log.push(`${input.key}@${selection}`);
        else log.push(input.kind);
      },
      schedule: (fn, ms) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return () => {
          t.live = false;
        };
      },
    },
    2000,
  );
  return {
    queue,
    log,
    timers,
    setReady() {
      ready = true;
      queue.pump();
    },
    // A real press and release of the page, as the pointer's events deliver them.
    pressHere(x: number, y: number) {
      press = { x, y };
      log.push('press');
    },
    releaseHere(x: number, y: number) {
      selection = `${press!.x},${press!.y}-${x},${y}`;
      press = null;
      log.push('release');
      queue.pump();
    },
    fireTimers() {
      for (const t of timers.splice(0)) if (t.live) t.fn();
    },
  };
}

describe('the input queue', () => {
  it('a key that overtakes the release of a drag acts on the rectangle the release ends', () => {
    const p = page();
    p.setReady();
    p.pressHere(10, 10);
    p.queue.push(key('Enter'));
    expect(p.log).toEqual(['press']);
    p.releaseHere(410, 310);
    expect(p.log).toEqual(['press', 'release', 'Enter@10,10-410,310']);
    // The wait it started is over: nothing acts again later.
    p.fireTimers();
    expect(p.log).toHaveLength(3);
  });

  it('a key with no press open acts at once, in its turn', () => {
    const p = page();
    p.setReady();
    p.queue.push(key('a'));
    p.queue.push(key('Enter'));
    expect(p.log).toEqual(['a@', 'Enter@']);
  });

  it('a key held back by a press that never ends acts once the wait is over, and the next ones at once', () => {
    const p = page();
    p.setReady();
    p.pressHere(5, 5);
    p.queue.push(key('ArrowLeft'));
    expect(p.timers.map((t) => t.ms)).toEqual([2000]);
    p.fireTimers();
    p.queue.push(key('Enter'));
    expect(p.log).toEqual(['press', 'ArrowLeft@', 'Enter@']);
    // A new press after that one waits again.
    p.releaseHere(6, 6);
    p.pressHere(7, 7);
    p.queue.push(key('t'));
    expect(p.log.at(-1)).toBe('press');
  });

  it('input kept before the picture acts in the order it came once the picture is there', () => {
    const p = page();
    p.queue.push(key('p'));
    p.queue.push({ kind: 'press', x: 100, y: 120 });
    p.queue.push({ kind: 'release', x: 300, y: 270 });
    p.queue.push(key('Enter'));
    expect(p.log).toEqual([]);
    p.setReady();
    expect(p.log).toEqual(['p@', 'press', 'release', 'Enter@100,120-300,270']);
  });

  it('a key typed on the curtain with the button still down waits for the release behind it', () => {
    const p = page();
    p.setReady();
    p.queue.push({ kind: 'press', x: 1, y: 2 });
    p.queue.push(key('Enter'));
    p.queue.push({ kind: 'release', x: 50, y: 60 });
    p.queue.push(key('t'));
    expect(p.log).toEqual(['press', 'release', 'Enter@1,2-50,60', 't@1,2-50,60']);
  });

  it('a press on the curtain whose release comes from the page holds the keys until then', () => {
    const p = page();
    p.queue.push({ kind: 'press', x: 1, y: 2 });
    p.queue.push(key('Enter'));
    p.setReady();
    expect(p.log).toEqual(['press']);
    p.releaseHere(80, 90);
    expect(p.log).toEqual(['press', 'release', 'Enter@1,2-80,90']);
  });

  it('nothing kept acts after the capture ends', () => {
    const p = page();
    p.queue.push(key('Enter'));
    p.queue.clear();
    p.setReady();
    expect(p.log).toEqual([]);
  });
});
