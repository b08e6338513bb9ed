// The core ignores anything shorter than this; a root that small is still laying out.
export const MIN_REPORTED_HEIGHT = 80;

// Returns a function that takes a measured height and sends it on only when it is a usable,
// new whole-pixel height. Repeats are dropped because each report re-places the window.
export function createHeightReporter(send: (height: number) => void): (measured: number) => boolean {
  let lastSent = 0;
  return (measured) => {
    const height = Math.ceil(measured);
    if (!(height >= MIN_REPORTED_HEIGHT) || height === lastSent) return false;
    lastSent = height;
    send(height);
    return true;
  };
}
