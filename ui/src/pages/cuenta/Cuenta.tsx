import { Camera } from 'lucide-react';
import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { listen } from '../../shared/shell';
import { EVENTS } from '../../shared/types';
import { startingSeconds } from './segundos';

export function Cuenta() {
  const [segundos, setSegundos] = useState(() =>
    startingSeconds(new URLSearchParams(window.location.search).get('segundos')),
  );

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | undefined;
    // In the page before the event handler returns: the program shows the window with the next
    // frame the page paints, which must already hold the new number, never the one before.
    listen<number>(EVENTS.countdown, (e) => flushSync(() => setSegundos(Number(e.payload)))).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      (error) => console.error('cuenta: no se ha podido escuchar la cuenta atrás', error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    if (!(segundos > 0)) return;
    const timer = window.setTimeout(() => setSegundos((s) => s - 1), 1000);
    return () => window.clearTimeout(timer);
  }, [segundos]);

  return (
    <div className="flex h-full w-full items-center justify-center bg-[#161618] text-white">
      {segundos > 0 ? (
        <span className="text-6xl font-light tabular-nums">{segundos}</span>
      ) : (
        <Camera size={48} className="text-neutral-500" />
      )}
    </div>
  );
}
