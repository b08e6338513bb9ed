import {
  AppWindow,
  BookOpen,
  Camera,
  Compass,
  Copy,
  Crop,
  EyeOff,
  FolderOpen,
  HardDrive,
  Info,
  Keyboard,
  Languages,
  MousePointer2,
  Palette,
  Scissors,
  Timer,
  Volume2,
  ZoomIn,
} from 'lucide-react';
import {
  clear_cache,
  open_folder,
  open_windows_apps,
  pick_directory,
  setLanguage,
  use_print_screen,
  use_win_shift_s,
  useTranslate,
} from '../../shared/ipc';
import { setTheme } from '../../shared/tema';
import { Power } from '../../shared/teclas';
import type {
  CacheStats,
  CaptureFlow,
  LanguageChoice,
  PrintScreenState,
  Settings,
  ShortcutStatus,
  ThemeChoice,
} from '../../shared/types';
import { cacheHint } from './cache';
import { type Choice, Segmented, Select, SmallButton, Switch } from './controles';
import { type HintTone, Row, Section } from './Fila';
import { ShortcutRecorder } from './Grabador';
import type { SettingsChange } from './guardado';
import type { RemovalState } from './quitar';
import { UpdatePanel } from './UpdatePanel';

export interface ViewActions {
  save(change: SettingsChange): void;
  fail(error: unknown): void;
  clearError(): void;
  reloadSettings(): void;
  reloadShortcuts(): void;
  setPrintScreen(state: PrintScreenState): void;
  setCache(stats: CacheStats): void;
  onWelcome(): void;
  startTour(): void;
}

const CAPTURE_FLOWS: readonly Choice<CaptureFlow>[] = [
  { value: 'toolbar', label: 'Sale la barra' },
  { value: 'instant', label: 'Se copia sola' },
];

const THEMES: readonly Choice<ThemeChoice>[] = [
  { value: 'sistema', label: 'Automático' },
  { value: 'claro', label: 'Claro' },
  { value: 'oscuro', label: 'Oscuro' },
];

const LANGUAGES: readonly Choice<LanguageChoice>[] = [
  { value: 'sistema', label: 'Automático' },
  { value: 'es', label: 'Español' },
  { value: 'en', label: 'Inglés' },
  { value: 'zh-CN', label: '简体中文' },
];

const CAPTURE_DELAYS: readonly Choice<number>[] = [
  { value: 0, label: 'Sin espera' },
  { value: 3, label: '3 segundos' },
  { value: 5, label: '5 segundos' },
];

function translated<T>(choices: readonly Choice<T>[], translate: (source: string) => string): Choice<T>[] {
  return choices.map((choice) => ({ value: choice.value, label: translate(choice.label) }));
}

// ---------------------------------------------------------------------------------------------
// "Capturar"

export function CaptureTab(props: { settings: Settings; shortcuts: ShortcutStatus; actions: ViewActions }) {
  const { settings, shortcuts, actions } = props;
  const translate = useTranslate();
  return (
    <>
      <Section title={translate('Al pulsar el atajo')} tour="al-pulsar">
        <Row
          icon={Camera}
          label={translate('Capturar región')}
          hint={shortcuts.capture ? undefined : translate('esa combinación está ocupada')}
          tone="warn"
          explanation={translate(
            'Congela la pantalla en el momento de pulsarla y te deja recortar encima de esa foto quieta: lo que se mueva debajo ya no te estorba. Windows se reserva algunas combinaciones para él y esas no llegan hasta aquí.',
          )}
        >
          <ShortcutRecorder
            value={settings.captureShortcut}
            registered={shortcuts.capture}
            onChange={(accelerator) => actions.save({ captureShortcut: accelerator })}
          />
        </Row>
        <Row
          icon={Timer}
          label={translate('Esperar antes de capturar')}
          hint={translate(
            settings.captureDelaySeconds === 0
              ? 'la pantalla se congela al pulsar el atajo'
              : 'da tiempo a abrir el menú que quieres fotografiar',
          )}
          explanation={translate(
            'La pantalla se congela justo al pulsar el atajo, así que un menú abierto se cierra antes de que dé tiempo a fotografiarlo. Con 3 o 5 segundos, pulsas primero, abres el menú y la foto se toma sola cuando ya está delante.',
          )}
          stacked
        >
          <Segmented
            label={translate('Esperar antes de capturar')}
            value={settings.captureDelaySeconds}
            options={translated(CAPTURE_DELAYS, translate)}
            onChange={(seconds) => actions.save({ captureDelaySeconds: seconds })}
          />
        </Row>
        <Row
          icon={EyeOff}
          label={translate('Ocultar iconos del escritorio')}
          hint={translate('solo mientras dura el disparo')}
          explanation={translate(
            'Los iconos se esconden solo durante el disparo, no mientras eliges el recorte, y vuelven aunque la captura falle. Sirve para fotografiar el fondo de pantalla o una ventana con el escritorio detrás sin que salgan tus archivos.',
          )}
        >
          <Switch
            label={translate('Ocultar iconos del escritorio')}
            checked={settings.hideDesktopIcons}
            onChange={(on) => actions.save({ hideDesktopIcons: on })}
          />
        </Row>
      </Section>

      <Section title={translate('La captura')} tour="la-captura">
        <Row
          icon={MousePointer2}
          label={translate('Incluir el cursor')}
          explanation={translate(
            'Si el puntero del ratón sale dentro de la captura. Para señalar un botón viene bien; para una captura limpia sobra. Hay que decidirlo antes de disparar porque después ya no se puede quitar.',
          )}
        >
          <Switch
            label={translate('Incluir el cursor')}
            checked={settings.captureCursor}
            onChange={(on) => actions.save({ captureCursor: on })}
          />
        </Row>
        <Row
          icon={ZoomIn}
          label={translate('Lupa de píxel')}
          explanation={translate(
            'Mientras arrastras, una lupa de 6 aumentos con retícula te enseña el píxel exacto que hay bajo el cursor y su color en hexadecimal. Con la tecla C te llevas ese color al portapapeles sin capturar nada.',
          )}
        >
          <Switch
            label={translate('Lupa de píxel')}
            checked={settings.showMagnifier}
            onChange={(on) => actions.save({ showMagnifier: on })}
          />
        </Row>
        <Row
          icon={Crop}
          label={translate('Al soltar el ratón')}
          hint={translate(
            settings.captureFlow === 'instant'
              ? 'va directa al portapapeles'
              : 'sale la barra para copiar, guardar o editar',
          )}
          explanation={translate(
            'Con la barra sales a decidir: copiar, guardar, editar, anclar encima de todo o leer el texto. Sin ella el recorte se va directo al portapapeles y el overlay desaparece, que es un clic menos cuando siempre haces lo mismo.',
          )}
          stacked
        >
          <Segmented
            label={translate('Al soltar el ratón')}
            value={settings.captureFlow}
            options={translated(CAPTURE_FLOWS, translate)}
            onChange={(flow) => actions.save({ captureFlow: flow })}
          />
        </Row>
        <Row
          icon={Copy}
          label={translate('Copiar al guardar')}
          explanation={translate(
            'Guardar deja el archivo en tu carpeta, y con esto además lo deja pegable. Es para cuando quieres las dos cosas a la vez: el archivo para luego y la imagen para pegarla ahora mismo en un chat.',
          )}
        >
          <Switch
            label={translate('Copiar al guardar')}
            checked={settings.copyAfterCapture}
            onChange={(on) => actions.save({ copyAfterCapture: on })}
          />
        </Row>
        <Row
          icon={Volume2}
          label={translate('Sonido de obturador')}
          explanation={translate(
            'Un clic de cámara al capturar, como el de una réflex. Sirve para saber que la captura ha salido sin mirar la pantalla. Viene apagado para no interrumpir reuniones.',
          )}
        >
          <Switch
            label={translate('Sonido de obturador')}
            checked={settings.playSound}
            onChange={(on) => actions.save({ playSound: on })}
          />
        </Row>
      </Section>
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// "Teclas de Windows"

function printScreenHint(state: PrintScreenState | null): { hint: string; tone: HintTone } {
  if (state?.enabled && state.active) return { hint: 'ya es de pavolkin', tone: 'ok' };
  if (state?.enabled) return { hint: 'cierra sesión para que Windows la suelte', tone: 'warn' };
  return { hint: 'hoy abre la Herramienta de Recortes', tone: 'normal' };
}

function winShiftSHint(taken: boolean, restarting: boolean, registered: boolean): { hint: string; tone: HintTone } {
  if (!taken) return { hint: 'cuesta Win+S, la búsqueda', tone: 'normal' };
  if (restarting) return { hint: 'reiniciando el Explorador…', tone: 'normal' };
  if (registered) return { hint: 'de pavolkin, o pulsa Aplicar si Windows la sigue abriendo', tone: 'ok' };
  return { hint: 'el escritorio todavía la tiene', tone: 'warn' };
}

const REMOVAL_HINTS: Record<RemovalState, { hint: string; tone: HintTone }> = {
  confirmar: { hint: 'vuelve desde la Microsoft Store', tone: 'warn' },
  quitando: { hint: 'quitándola…', tone: 'normal' },
  quitada: { hint: 'quitada, ya no abre nada', tone: 'ok' },
  'ya no estaba': { hint: 'no estaba instalada', tone: 'ok' },
  none: { hint: 'quitarla es lo único que la calla del todo', tone: 'normal' },
};

function removalLabel(state: RemovalState): string {
  if (state === 'confirmar') return 'Sí, quitarla';
  if (state === 'quitada' || state === 'ya no estaba') return 'Hecho';
  return 'Quitar';
}

export function KeysTab(props: {
  settings: Settings;
  shortcuts: ShortcutStatus;
  printScreen: PrintScreenState | null;
  restarting: boolean;
  removalState: RemovalState;
  onRestart: () => void;
  onRemovalPress: () => void;
  actions: ViewActions;
}) {
  const { settings, shortcuts, printScreen, restarting, removalState, actions } = props;
  const translate = useTranslate();

  const changePrintScreen = (enabled: boolean) => {
    actions.clearError();
    use_print_screen(enabled).then((state) => {
      actions.setPrintScreen(state);
      actions.reloadSettings();
      actions.reloadShortcuts();
    }, actions.fail);
  };

  const changeWinShiftS = (enabled: boolean) => {
    actions.clearError();
    use_win_shift_s(enabled).then(() => {
      actions.reloadSettings();
      actions.reloadShortcuts();
    }, actions.fail);
  };

  const print = printScreenHint(printScreen);
  const winShiftS = winShiftSHint(settings.takeWinShiftS, restarting, shortcuts.winShiftS);
  const removalHint = REMOVAL_HINTS[removalState];
  const removalDone = removalState === 'quitando' || removalState === 'quitada' || removalState === 'ya no estaba';

  return (
    <>
      <Section title={translate('Las teclas de captura de Windows')} tour="las-teclas">
        <Row
          icon={Keyboard}
          label={translate('Impr Pant')}
          hint={translate(print.hint)}
          tone={print.tone}
          explanation={translate(
            'Windows le tiene asignada la Herramienta de Recortes, y esto se la quita para dársela a pavolkin. Si la tecla no responde, hay que cerrar sesión una vez para que Windows la suelte del todo.',
          )}
        >
          <Switch
            label={translate('Usar también Impr Pant')}
            checked={printScreen?.enabled ?? false}
            onChange={changePrintScreen}
          />
        </Row>
        <Row
          icon={AppWindow}
          label={translate('Win + Mayús + S')}
          hint={translate(winShiftS.hint)}
          tone={winShiftS.tone}
          explanation={translate(
            'La otra tecla de captura de Windows. Cogerla cuesta Win+S, la búsqueda, porque las dos se registran juntas; y si el Explorador sigue abriendo lo suyo, con Aplicar se reinicia y la suelta.',
          )}
        >
          {settings.takeWinShiftS ? (
            <SmallButton
              onClick={props.onRestart}
              disabled={restarting}
              title={translate(
                'Reinicia el Explorador para que Windows suelte la tecla. La barra de tareas parpadea un segundo y no se cierra nada más.',
              )}
            >
              {translate(restarting ? 'Un momento…' : 'Aplicar')}
            </SmallButton>
          ) : null}
          <Switch
            label={translate('Quedarme con Win+Mayús+S')}
            checked={settings.takeWinShiftS}
            onChange={changeWinShiftS}
          />
        </Row>
      </Section>

      <Section title={translate('La Herramienta de Recortes')}>
        <Row
          icon={Scissors}
          label={translate('Herramienta de Recortes')}
          hint={translate(removalHint.hint)}
          tone={removalHint.tone}
          explanation={translate(
            'Desactivar sus teclas no la calla del todo: sigue saliendo desde el menú de inicio y desde otras teclas. Quitarla es lo único definitivo, y se puede volver a instalar desde la Microsoft Store cuando quieras.',
          )}
        >
          {removalState === 'none' ? (
            <SmallButton onClick={() => void open_windows_apps().catch(actions.fail)}>{translate('Ver cómo')}</SmallButton>
          ) : null}
          <SmallButton danger={removalState === 'confirmar'} disabled={removalDone} onClick={props.onRemovalPress}>
            {translate(removalLabel(removalState))}
          </SmallButton>
        </Row>
      </Section>
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// "La app"

export function AppTab(props: { settings: Settings; cache: CacheStats; actions: ViewActions }) {
  const { settings, cache, actions } = props;
  const translate = useTranslate();

  const changeFolder = () => {
    pick_directory().then((chosen) => {
      if (chosen) actions.save({ saveDirectory: chosen });
    }, actions.fail);
  };

  return (
    <>
      <Section title={translate('Aspecto')}>
        <Row
          icon={Palette}
          label={translate('Tema')}
          hint={settings.theme === 'sistema' ? translate('sigue a Windows') : undefined}
          explanation={translate(
            'Claro, oscuro, o lo que diga Windows y cambiar con él. Es solo el color de estas ventanas; lo que capturas no cambia.',
          )}
        >
          <Select
            label={translate('Tema')}
            value={settings.theme}
            options={translated(THEMES, translate)}
            onChange={(theme) => {
              setTheme(theme);
              actions.save({ theme });
            }}
          />
        </Row>
        <Row
          icon={Languages}
          label={translate('Idioma')}
          hint={settings.language === 'sistema' ? translate('el de Windows') : undefined}
          explanation={translate(
            'Español, inglés, chino simplificado, o el de Windows si pavolkin lo habla. Cambia al momento y no hace falta reiniciar nada.',
          )}
        >
          <Select
            label={translate('Idioma')}
            value={settings.language}
            options={translated(LANGUAGES, translate)}
            onChange={(language) => {
              setLanguage(language);
              actions.save({ language });
            }}
          />
        </Row>
      </Section>

      <Section title={translate('Archivos')} tour="archivos">
        <Row
          icon={FolderOpen}
          label={translate('Carpeta de destino')}
          hint={settings.saveDirectory}
          explanation={translate(
            'Donde caen las capturas que guardas. El nombre lo pone pavolkin con la fecha y la hora, y si ya existiera una igual no la pisa nunca.',
          )}
        >
          <SmallButton onClick={() => void open_folder(settings.saveDirectory).catch(actions.fail)}>
            {translate('Abrir')}
          </SmallButton>
          <SmallButton onClick={changeFolder}>{translate('Cambiar')}</SmallButton>
        </Row>
        <Row
          icon={HardDrive}
          label={translate('Caché del editor')}
          hint={cacheHint(cache, translate)}
          explanation={translate(
            'Las capturas temporales abiertas en el editor. Vaciarlo no toca ninguna captura guardada: solo elimina sesiones que quedaron a medias.',
          )}
        >
          <SmallButton
            disabled={cache.sessions === 0}
            onClick={() => {
              clear_cache().then(actions.setCache, actions.fail);
            }}
          >
            {translate('Vaciar')}
          </SmallButton>
        </Row>
      </Section>

      <Section title={translate('pavolkin')}>
        <Row
          icon={BookOpen}
          label={translate('Bienvenida')}
          explanation={translate(
            'Las cuatro pantallas del primer día, otra vez: lo que hace cada tecla y qué elegir. Dura menos de un minuto y no cambia ningún ajuste.',
          )}
        >
          <SmallButton onClick={actions.onWelcome}>{translate('Ver otra vez')}</SmallButton>
        </Row>
        <Row
          icon={Compass}
          label={translate('Tour de los ajustes')}
          hint={translate('siete paradas, una por sección')}
          explanation={translate(
            'Recorre esta pantalla parándose en cada bloque y contando para qué sirve. Es la vía rápida para ver lo que hay aquí sin ir abriendo cosas a ver qué pasa.',
          )}
        >
          <SmallButton onClick={actions.startTour}>{translate('Empezar')}</SmallButton>
        </Row>
        <Row label={translate('自动更新')} explanation={translate('自动同步风格，后台准备软件更新，重启软件后应用。')}>
          <Switch
            label={translate('自动更新')}
            checked={settings.autoUpdate !== false}
            onChange={(on) => actions.save({ autoUpdate: on })}
          />
        </Row>
        <Row
          icon={Power}
          label={translate('Arrancar con Windows')}
          explanation={translate(
            'pavolkin se abre solo al encender el ordenador y se queda en la bandeja, sin ventana. Sin esto hay que abrirlo a mano cada vez, y las teclas de captura no funcionan mientras no esté abierto.',
          )}
        >
          <Switch
            label={translate('Arrancar con Windows')}
            checked={settings.startWithWindows}
            onChange={(on) => actions.save({ startWithWindows: on })}
          />
        </Row>
        <UpdatePanel />
      </Section>
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// "Acerca de"

export function AboutTab(props: { version: string }) {
  const translate = useTranslate();
  return (
    <Section title={translate('Acerca de')} tour="acerca">
      <Row icon={Info} label={`${translate('Glimmora ')}${props.version}`} explanation="" />
    </Section>
  );
}
