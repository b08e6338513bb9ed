import { describe, expect, it } from 'vitest';
import { createListeners } from './listeners';

describe('createListeners', () => {
  it('calls each subscriber once per change until it unsubscribes', () => {
    const listeners = createListeners();
    const heard: string[] = [];
    const a = () => heard.push('a');
    const stopA = listeners.subscribe(a);
    listeners.subscribe(a);
    listeners.subscribe(() => heard.push('b'));
    listeners.notify();
    stopA();
    listeners.notify();
    expect(heard).toEqual(['a', 'b', 'b']);
  });

  // A listener that subscribes again on the change (a component re-rendering) must wait for the
  // next change, or a round could never end; one dropped meanwhile still hears this change.
  it('lets the subscriptions made or dropped during a round count from the next one', () => {
    const listeners = createListeners();
    const heard: string[] = [];
    let again = true;
    let stopSecond = () => {};
    const first = () => {
      heard.push('first');
      if (!again) return;
      again = false;
      stopFirst();
      stopFirst = listeners.subscribe(first);
      stopSecond();
      listeners.subscribe(() => heard.push('late'));
    };
    let stopFirst = listeners.subscribe(first);
    stopSecond = listeners.subscribe(() => heard.push('second'));
    listeners.notify();
    expect(heard).toEqual(['first', 'second']);
    listeners.notify();
    expect(heard).toEqual(['first', 'second', 'first', 'late']);
  });
});
