export type SettingsTab = 'app' | 'capturar' | 'teclas' | 'ai' | 'account' | 'about';

export interface TourStop {
  id: string;
  tab: SettingsTab;
  target: string;
  title: string;
  text: string;
}

export const tourStops: readonly TourStop[] = [
  {
    id: 'secciones',
    tab: 'capturar',
    target: 'secciones',
    title: 'Todo está en estas cuatro',
    text: 'No hay más pantallas ni menús escondidos: lo que se puede cambiar está repartido aquí, y cada una cabe entera sin bajar.',
  },
  {
    id: 'atajo',
    tab: 'capturar',
    target: 'al-pulsar',
    title: 'La tecla que lo empieza todo',
    text: 'Congela la pantalla para que recortes con calma. Y puedes pedirle que espere 3 o 5 segundos: es la única forma de fotografiar un menú abierto, porque al pulsar el atajo se cierra.',
  },
  {
    id: 'recorte',
    tab: 'capturar',
    target: 'la-captura',
    title: 'Qué pasa al soltar el ratón',
    text: 'Con «Se copia sola» la imagen va al portapapeles y se acabó, cero clics. Con «Sale la barra» eliges cada vez entre copiar, guardar, editar o anclar.',
  },
  {
    id: 'teclas',
    tab: 'teclas',
    target: 'las-teclas',
    title: 'Quitarle las teclas a Windows',
    text: 'Impr Pant es gratis. Win+Mayús+S cuesta perder Win+S, la búsqueda, y la fila te lo dice antes de que pulses nada.',
  },
  {
    id: 'archivos',
    tab: 'app',
    target: 'archivos',
    title: 'Dónde acaba lo que capturas',
    text: 'La carpeta a la que van las capturas que guardas. El nombre lo pone pavolkin con la fecha y la hora, y nunca pisa una que ya exista.',
  },
  {
    id: 'ayudar',
    tab: 'about',
    target: 'acerca',
    title: 'Ya está',
    text: 'pavolkin es gratis, sin cuentas y sin anuncios. Las capturas normales son locales; solo AI 整理 envía la imagen al servicio configurado.',
  },
];

export type TourKeyOutcome = { kind: 'close' } | { kind: 'go'; index: number } | null;

// Arrows stop at both ends: running off the last stop must not end the tour by surprise.
export function tourKey(key: string, index: number, count: number): TourKeyOutcome {
  if (key === 'Escape') return { kind: 'close' };
  if (key === 'ArrowRight') return { kind: 'go', index: Math.min(index + 1, count - 1) };
  if (key === 'ArrowLeft') return { kind: 'go', index: Math.max(index - 1, 0) };
  return null;
}

export const TARGET_SEARCH_FRAMES = 30;
