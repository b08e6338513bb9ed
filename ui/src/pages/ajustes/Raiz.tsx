import { useEffect, useState } from 'react';
import { currentWindow, get_settings, set_settings_material, setLanguage } from '../../shared/ipc';
import { setTheme } from '../../shared/tema';
import { Ajustes } from './Ajustes';
import { WelcomeFlow } from './Bienvenida';
import { createMaterialSync, loadRootView, setUpWindowFor, type RootView } from './raiz';

function setUpWindow(view: Exclude<RootView, 'cargando'>): void {
  void setUpWindowFor(view, currentWindow);
}

const root = document.documentElement;
const darkTheme = () => root.getAttribute('data-tema') === 'oscuro';
const material = createMaterialSync(set_settings_material, (glass) => root.setAttribute('data-settings-glass', glass));

export function Raiz() {
  const [view, setView] = useState<RootView>('cargando');
  const [startTour, setStartTour] = useState(false);

  useEffect(() => {
    let live = true;
    loadRootView(get_settings, (settings) => {
      setTheme(settings.theme);
      setLanguage(settings.language);
    }).then((first) => {
      if (live) setView(first);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (view === 'cargando') return;
    setUpWindow(view);
  }, [view]);

  useEffect(() => {
    if (view === 'cargando') return;
    const enabled = view === 'ajustes';
    material.viewChanged(enabled, darkTheme());
    // The theme store rewrites the attribute on every apply; only a real change asks again.
    const observer = new MutationObserver((records) => {
      const now = root.getAttribute('data-tema');
      if (records.some((record) => record.oldValue !== now)) material.request(enabled, darkTheme());
    });
    observer.observe(root, { attributes: true, attributeFilter: ['data-tema'], attributeOldValue: true });
    return () => {
      observer.disconnect();
      material.stop();
    };
  }, [view]);

  if (view === 'cargando') return <div className="h-full bg-lienzo" />;

  if (view === 'bienvenida') {
    return (
      <WelcomeFlow
        onFinish={() => {
          setStartTour(true);
          setView('ajustes');
        }}
      />
    );
  }

  return <Ajustes startTour={startTour} onWelcome={() => setView('bienvenida')} />;
}
