import { describe, expect, it } from 'vitest';
import { createTileWatcher, stripScrollTarget } from './strip';

describe('strip wheel', () => {
  const box = { scrollLeft: 100, scrollWidth: 1000, clientWidth: 400 };
  const wheel = { deltaX: 0, deltaY: 0, deltaMode: 0, ctrlKey: false };

  it.each([
    ['vertical pixels go sideways', { deltaY: 30 }, box, 130],
    ['upwards goes left', { deltaY: -30 }, box, 70],
    ['lines are 32 pixels', { deltaY: 3, deltaMode: 1 }, box, 196],
    ['a page is the visible width', { deltaY: 1, deltaMode: 2 }, box, 500],
    ['the larger distance wins, sideways', { deltaX: -40, deltaY: 10 }, box, 60],
    ['the larger distance wins, upwards', { deltaX: 10, deltaY: -40 }, box, 60],
    ['clamped at the end', { deltaY: 3, deltaMode: 2 }, box, 600],
    ['clamped at the start', { deltaY: -5, deltaMode: 1 }, box, 0],
    ['held with Ctrl: the browser zooms', { deltaY: 30, ctrlKey: true }, box, null],
    ['a strip that fits: the page scrolls', { deltaY: 30 }, { scrollLeft: 0, scrollWidth: 400, clientWidth: 400 }, null],
  ])('%s', (_name, change, shape, expected) => {
    expect(stripScrollTarget({ ...wheel, ...change }, shape)).toBe(expected);
  });
});

// An observer stand-in that lets the test say which tiles came into view.
function fakeObserver() {
  const made: { options: IntersectionObserverInit; observed: Set<Element>; report(entries: [Element, boolean][]): void }[] = [];
  const factory = (callback: IntersectionObserverCallback, options: IntersectionObserverInit) => {
    const observed = new Set<Element>();
    const observer = {
      observe: (element: Element) => void observed.add(element),
      unobserve: (element: Element) => void observed.delete(element),
      disconnect: () => observed.clear(),
    };
    made.push({
      options,
      observed,
      report: (entries) =>
        callback(
          entries.map(([target, isIntersecting]) => ({ target, isIntersecting }) as IntersectionObserverEntry),
          observer as unknown as IntersectionObserver,
        ),
    });
    return observer;
  };
  return { factory, made };
}

describe('tile watcher', () => {
  const root = { name: 'strip' } as unknown as Element;
  const tile = (name: string) => ({ name }) as unknown as Element;

  it('tells each tile once, when it comes within 64 pixels of the strip', () => {
    const { factory, made } = fakeObserver();
    const seen: string[] = [];
    const watcher = createTileWatcher(root, (id) => seen.push(id), factory);
    const [a, b] = [tile('a'), tile('b')];
    watcher.watch(a, 'a');
    watcher.watch(b, 'b');
    watcher.watch(a, 'a');
    expect(made).toHaveLength(1);
    expect(made[0].options).toEqual({ root, rootMargin: '64px' });
    made[0].report([
      [a, false],
      [b, true],
    ]);
    made[0].report([[b, true]]);
    expect(seen).toEqual(['b']);
    expect([...made[0].observed]).toEqual([a]);
    made[0].report([[a, true]]);
    expect(seen).toEqual(['b', 'a']);
    watcher.disconnect();
    expect(made[0].observed.size).toBe(0);
  });

  it('tells at once when the browser cannot observe visibility', () => {
    const seen: string[] = [];
    const watcher = createTileWatcher(root, (id) => seen.push(id), null);
    watcher.watch(tile('a'), 'a');
    watcher.watch(tile('b'), 'b');
    expect(seen).toEqual(['a', 'b']);
  });
});
