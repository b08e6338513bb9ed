// The engine keeps an item's hover state while the menu is hidden (the pointer left with the
// window, not off the item), so a reopened menu would still light up the item last clicked.
// After every open or hide the highlight waits for the pointer to really move over the page: the
// first position seen only marks where it rests, since showing a window under a still pointer
// makes the engine report a move to that same place.

export interface HoverState {
  /** hover highlighting is shown */
  armed: boolean;
  /** where the pointer was first seen since the menu opened or hid, in screen pixels */
  rest: { x: number; y: number } | null;
}

export type HoverEvent = { type: 'opened' } | { type: 'hidden' } | { type: 'move'; x: number; y: number };

export const hoverAtOpen: HoverState = { armed: false, rest: null };

export function hoverReducer(state: HoverState, event: HoverEvent): HoverState {
  switch (event.type) {
    case 'opened':
    case 'hidden':
      return state.armed || state.rest ? hoverAtOpen : state;
    case 'move':
      if (state.armed) return state;
      if (!state.rest) return { armed: false, rest: { x: event.x, y: event.y } };
      if (state.rest.x === event.x && state.rest.y === event.y) return state;
      return { armed: true, rest: null };
  }
}
