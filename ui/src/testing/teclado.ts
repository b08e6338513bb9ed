// A stand-in for the page's window as key shortcuts see it: key events that carry `key` (and,
// where a test gives them, the physical code and the modifier flags the engine reports), and the
// window's own blur. Node's EventTarget is enough; no DOM is needed.
export interface KeyFields {
  code?: string;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

export function fakeKeyWindow() {
  const target = new EventTarget();
  // Answers whether the event went on as usual (false once a handler prevented its default).
  const key = (type: 'keydown' | 'keyup', name: string, fields: KeyFields = {}) =>
    target.dispatchEvent(
      Object.assign(new Event(type, { cancelable: true }), {
        code: '',
        ctrlKey: false,
        shiftKey: false,
        altKey: false,
        metaKey: false,
        ...fields,
        key: name,
      }),
    );
  return {
    target,
    down: (name: string, fields?: KeyFields) => key('keydown', name, fields),
    up: (name: string, fields?: KeyFields) => key('keyup', name, fields),
    blur: () => target.dispatchEvent(new Event('blur')),
  };
}
