import { describe, expect, it } from 'vitest';
import { createPointerStore, leavesPage, type MagnifierInput, magnifierShown, pointerPresence, type PresenceEvent } from './puntero';

const settle = (events: PresenceEvent[], start = false) => events.reduce(pointerPresence, start);

describe('where the pointer is', () => {
  it.each<[string, PresenceEvent[], boolean]>([
    ['a fresh payload', ['payload'], false],
    ['a move on the page', ['payload', 'pointer'], true],
    ['moves on the page', ['payload', 'pointer', 'pointer', 'pointer'], true],
    ['leaving the page', ['payload', 'pointer', 'leave'], false],
    ['coming back after leaving', ['payload', 'pointer', 'leave', 'pointer'], true],
    ['a new payload while the pointer was here', ['pointer', 'payload'], false],
    ['a leave with nothing known', ['payload', 'leave'], false],
  ])('%s', (_name, events, known) => {
    expect(settle(events)).toBe(known);
  });

  it.each<[string, unknown, boolean]>([
    ['pointerleave', null, true],
    ['mouseout', null, true],
    ['mouseout', {}, false],
    ['mouseout', undefined, true],
    ['pointerout', null, false],
  ])('%s with related target %o leaves the page: %s', (type, related, leaves) => {
    expect(leavesPage(type, related)).toBe(leaves);
  });

  it('the store starts unknown and tells its listeners only of real changes', () => {
    const store = createPointerStore();
    let heard = 0;
    store.subscribe(() => heard++);
    expect(store.get()).toEqual({ x: 0, y: 0, colour: '#000000', known: false });
    store.presence('payload');
    expect(heard).toBe(0);
    store.set({ x: 40, y: 30, colour: '#102030' });
    store.presence('pointer');
    store.presence('pointer');
    expect([store.get().known, heard]).toEqual([true, 2]);
    store.presence('leave');
    // The last place and colour stay for the colour key.
    expect(store.get()).toEqual({ x: 40, y: 30, colour: '#102030', known: false });
    expect(heard).toBe(3);
  });
});

describe('magnifier visibility', () => {
  const base: MagnifierInput = { pointerKnown: true, showMagnifier: true, fullScreen: false, realSelection: false, drawing: false };

  it.each<[string, Partial<MagnifierInput>, boolean]>([
    ['pointer here, nothing selected', {}, true],
    ['pointer not on this page', { pointerKnown: false }, false],
    ['pointer not on this page while drawing', { pointerKnown: false, drawing: true }, false],
    ['magnifier turned off in the settings', { showMagnifier: false }, false],
    ['whole-screen mode', { fullScreen: true }, false],
    ['a real selection, no drag', { realSelection: true }, false],
    ['a real selection growing under a drawing drag', { realSelection: true, drawing: true }, true],
    ['a drawing drag that has not made a real selection yet', { drawing: true }, true],
  ])('%s', (_name, change, shown) => {
    expect(magnifierShown({ ...base, ...change })).toBe(shown);
  });
});
