// A stand-in for the page's window as key shortcuts see it: key events that carry `key`, and the
// window's own blur. Node's EventTarget is enough; no DOM is needed.
export function fakeKeyWindow() {
  const target = new EventTarget();
  const key = (type: 'keydown' | 'keyup', name: string) =>
    target.dispatchEvent(Object.assign(new Event(type), { key: name }));
  return {
    target,
    down: (name: string) => key('keydown', name),
    up: (name: string) => key('keyup', name),
    blur: () => target.dispatchEvent(new Event('blur')),
  };
}
