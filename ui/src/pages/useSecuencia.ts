import { useEffect, useState } from 'react';
import { get_settings, invoke, listen, setLanguage } from '../shared/ipc';
import { acceptSequence, nextSequence, presentAfterTwoFrames } from './secuencia';

export interface PopupCommands {
  event: string;
  ready: string;
  present: string;
  // Asked with a sequence for what that showing says (see acceptSequence).
  details?: string;
}

export interface Showing {
  // The sequence the popup is showing, 0 while there is none.
  sequence: number;
  // What the core answered the details command for that sequence; null without one.
  details: unknown;
  // The last sequence whose presenting the core has answered: it answers once the window is on
  // screen, or with a failure when it will not get there.
  presented: number;
}

// Presenting a sequence is part of learning it: the core places and shows the window only when
// the page asks.
export function useSecuencia({ event, ready, present, details }: PopupCommands): Showing {
  const [showing, setShowing] = useState<{ sequence: number; details: unknown }>({ sequence: 0, details: null });
  const sequence = showing.sequence;
  const [presented, setPresented] = useState(0);

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | undefined;
    const accept = (value: unknown) =>
      acceptSequence(value, {
        mounted: () => mounted,
        settingsLanguage: () => get_settings().then((settings) => settings.language),
        setLanguage,
        details: details ? (value) => invoke(details, { sequence: value }) : undefined,
        commit: (value, said) =>
          setShowing((current) => {
            const next = nextSequence(current.sequence, value);
            return next === value ? { sequence: next, details: said ?? null } : current;
          }),
      });
    listen(event, (e) => void accept(e.payload)).then(
      (stop) => {
        if (!mounted) {
          stop();
          return;
        }
        unlisten = stop;
        // Asked only once the subscription stands, so a showing issued in between is not missed.
        invoke(ready).then(
          (answer) => void accept(answer),
          () => undefined,
        );
      },
      (error) => console.error(`${event}: listen`, error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [event, ready, details]);

  useEffect(() => {
    if (sequence === 0) return;
    let current = true;
    const cancel = presentAfterTwoFrames(sequence, (value) => {
      const settled = () => {
        if (current) setPresented(value);
      };
      invoke(present, { sequence: value }).then(settled, settled);
    });
    return () => {
      current = false;
      cancel();
    };
  }, [sequence, present]);

  return { sequence, presented, details: showing.details };
}
