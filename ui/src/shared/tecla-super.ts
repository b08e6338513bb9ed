// The web engine of the Linux build reports the Windows key (Super) as a key of its own and never
// sets `metaKey` on the keys pressed while it is down, so a page that honours Windows-key shortcuts
// follows the key itself from its own presses and releases.
const SUPER_KEYS = new Set(['Super', 'Meta', 'OS']);

export interface SuperKey {
  /** whether the Windows key is down now */
  held(): boolean;
  stop(): void;
}

const CAPTURE = { capture: true } as const;

export function watchSuperKey(target: EventTarget): SuperKey {
  let down = false;
  const onDown = (e: Event) => {
    if (SUPER_KEYS.has((e as KeyboardEvent).key)) down = true;
  };
  const onUp = (e: Event) => {
    if (SUPER_KEYS.has((e as KeyboardEvent).key)) down = false;
  };
  // A release made while another window has the focus never reaches the page (pressing Super
  // often hands the focus to the desktop); without this the key would stay down for good and turn
  // every later plain key into a Windows-key shortcut. Only the window's own blur counts: an
  // element losing the focus inside the page says nothing about the key.
  const onBlur = (e: Event) => {
    if (e.target === target) down = false;
  };
  // Captured, so that a handler that stops the event further down cannot hide the key from us.
  target.addEventListener('keydown', onDown, CAPTURE);
  target.addEventListener('keyup', onUp, CAPTURE);
  target.addEventListener('blur', onBlur);
  return {
    held: () => down,
    stop() {
      target.removeEventListener('keydown', onDown, CAPTURE);
      target.removeEventListener('keyup', onUp, CAPTURE);
      target.removeEventListener('blur', onBlur);
      down = false;
    },
  };
}

/** Whether a key event came with the Windows key down, by the engine's word or by our own count. */
export function windowsKeyDown(e: { metaKey: boolean }, superKey: SuperKey): boolean {
  return e.metaKey || superKey.held();
}
