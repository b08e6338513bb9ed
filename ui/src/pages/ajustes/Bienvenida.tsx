import { AnimatePresence, motion } from 'framer-motion';
import {
  ArrowRight,
  Check,
  CircleAlert,
  CircleCheck,
  ClipboardCheck,
  Crop,
  Info,
  Keyboard,
  Lock,
  MousePointer2,
  PanelTop,
  Scissors,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  get_settings,
  listen,
  set_settings,
  shortcut_status,
  use_print_screen,
  useTranslate,
} from '../../shared/ipc';
import { errorText } from '../../shared/errors';
import { Power, shortcutParts } from '../../shared/teclas';
import type { CaptureFlow, PrintScreenState, Settings, ShortcutStatus } from '../../shared/types';
import {
  INITIAL_SHORTCUT_STATUS,
  SHORTCUT_SUGGESTIONS,
  WELCOME_STEPS,
  welcomeFooter,
} from './bienvenida';
import { ShortcutRecorder } from './Grabador';
import { adoptInto, followAnnouncedSettings } from './externos';
import { createSettingsSaver } from './guardado';
import { Logo } from './Logo';

// Option cards cannot be `.settings-card`: that class stretches every direct child to a row.
const CARD =
  'rounded-[9px] border bg-(--settings-card) shadow-[0_1px_2px_#0e234005] backdrop-blur-[16px] transition-[border-color,box-shadow,background-color] duration-150';

export function WelcomeFlow({ onFinish }: { onFinish: () => void }) {
  const translate = useTranslate();
  const [settings, setSettings] = useState<Settings | null>(null);
  const [status, setStatus] = useState<ShortcutStatus>(INITIAL_SHORTCUT_STATUS);
  const [printScreen, setPrintScreen] = useState<PrintScreenState | null>(null);
  const [kept, setKept] = useState(false);
  const [takeoverRunning, setTakeoverRunning] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [step, setStep] = useState(0);

  // Changes merge into this copy, not into the last render's: two quick changes must both survive.
  const latest = useRef<Settings | null>(null);
  const alive = useRef(true);
  const statusTicket = useRef(0);
  // Sent without retryShortcuts whatever the caller asks: the welcome never retries the keys.
  const [saver] = useState(() => createSettingsSaver((record) => set_settings(record)));

  const fail = useCallback((reason: unknown) => {
    if (alive.current) setError(errorText(reason));
  }, []);

  // The saver puts back over the core's answer the changes still on their way to the core.
  const reloadSettings = useCallback(
    () =>
      saver.reload(get_settings).then((record) => {
        if (!record || !alive.current) return;
        latest.current = record;
        setSettings(record);
      }),
    [saver],
  );

  // Reloads may answer out of order; only the newest one describes the keys as they are now.
  const reloadStatus = useCallback(() => {
    const ticket = ++statusTicket.current;
    shortcut_status().then((next) => {
      if (alive.current && ticket === statusTicket.current) setStatus(next);
    }, fail);
  }, [fail]);

  useEffect(() => {
    alive.current = true;
    reloadSettings().catch(fail);
    reloadStatus();
    return () => {
      alive.current = false;
    };
  }, [fail, reloadSettings, reloadStatus]);

  useEffect(
    () =>
      followAnnouncedSettings(
        listen,
        adoptInto(saver, {
          get: () => latest.current,
          set: (record) => {
            latest.current = record;
            setSettings(record);
          },
        }),
        (reason) => console.error('bienvenida: listen', reason),
      ),
    [saver],
  );

  const change = (patch: Partial<Settings>) => {
    const base = latest.current;
    if (!base) return;
    const next = { ...base, ...patch };
    latest.current = next;
    setSettings(next);
    setError(null);
    saver.save(next, patch).then(reloadStatus, fail);
  };

  const takeover = (enabled: boolean) => {
    if (takeoverRunning) return;
    setTakeoverRunning(true);
    setError(null);
    use_print_screen(enabled)
      .then((state) => {
        if (alive.current) {
          setPrintScreen(state);
          setKept(!enabled);
        }
        return reloadSettings();
      })
      .catch(fail)
      .finally(() => {
        if (alive.current) setTakeoverRunning(false);
      });
  };

  // The settings view reads the settings as soon as it opens; the onboarded flag must be stored
  // by then, or that view's next save would write the old value back.
  const finish = () => {
    const base = latest.current;
    if (!base || finishing) return;
    setFinishing(true);
    const next = { ...base, onboarded: true };
    latest.current = next;
    saver.save(next, { onboarded: true }).then(onFinish, onFinish);
  };

  if (!settings) {
    return (
      <div className="settings-shell flex h-full flex-col justify-end">
        {error && <ErrorLine text={error} />}
      </div>
    );
  }

  const footer = welcomeFooter(step);
  const screens: ReactNode[] = [
    <ScreenHello
      key="hola"
      settings={settings}
      status={status}
      onShortcut={(captureShortcut) => change({ captureShortcut })}
    />,
    <ScreenStyle key="estilo" flow={settings.captureFlow} onFlow={(captureFlow) => change({ captureFlow })} />,
    <ScreenPrintScreen
      key="impr-pant"
      state={printScreen}
      kept={kept}
      running={takeoverRunning}
      onChoose={takeover}
    />,
    <ScreenDone
      key="listo"
      settings={settings}
      printScreen={printScreen}
      onStartWithWindows={(startWithWindows) => change({ startWithWindows })}
    />,
  ];

  return (
    <div className="settings-shell flex h-full flex-col text-titulo">
      <main className="relative min-h-0 flex-1 overflow-x-hidden overflow-y-auto">
        <AnimatePresence mode="wait" initial={false}>
          <motion.section
            key={WELCOME_STEPS[footer.n - 1]}
            initial={{ opacity: 0, x: 14 }}
            animate={{ opacity: 1, x: 0 }}
            exit={{ opacity: 0, x: -14 }}
            transition={{ duration: 0.16, ease: 'easeOut' }}
            className="mx-auto w-full max-w-[640px] px-8 pt-8 pb-6"
          >
            {screens[footer.n - 1]}
          </motion.section>
        </AnimatePresence>
      </main>
      {error && <ErrorLine text={error} />}
      <footer className="flex h-[60px] shrink-0 items-center gap-4 border-t border-linea">
        <ol className="flex items-center gap-1.5">
          {footer.dots.map((dot, i) => (
            <li
              key={WELCOME_STEPS[i]}
              aria-label={translate(WELCOME_STEPS[i])}
              aria-current={dot === 'actual' ? 'step' : undefined}
              className={`h-1.5 rounded-full transition-[width,background-color] duration-200 ${
                dot === 'actual' ? 'w-5 bg-marca' : dot === 'pasado' ? 'w-1.5 bg-marca/50' : 'w-1.5 bg-activo'
              }`}
            />
          ))}
        </ol>
        <span className="text-[12px] text-tenue tabular-nums">
          {translate('Paso {n} de {total}', { n: footer.n, total: footer.total })}
        </span>
        <span className="flex-1" />
        {footer.back && (
          <button
            type="button"
            onClick={() => setStep(footer.n - 2)}
            className="h-8 rounded-md px-3.5 text-[13px] font-medium text-suave transition-colors hover:bg-realce hover:text-titulo"
          >
            {translate('Atrás')}
          </button>
        )}
        <button
          type="button"
          disabled={finishing}
          onClick={() => (footer.last ? finish() : setStep(footer.n))}
          className="inline-flex h-8 min-w-[104px] items-center justify-center gap-1.5 rounded-md bg-marca px-4 text-[13px] font-semibold text-white shadow-[0_1px_2px_#0003] transition-[filter,opacity] hover:brightness-110 disabled:opacity-60"
        >
          {translate(footer.primary)}
          {!footer.last && <ArrowRight size={14} strokeWidth={2.2} aria-hidden="true" />}
        </button>
      </footer>
    </div>
  );
}

function ErrorLine({ text }: { text: string }) {
  return (
    <p role="alert" className="flex shrink-0 items-start gap-2 px-6 pb-3 text-[12px] leading-snug text-red-300">
      <CircleAlert size={14} className="mt-px shrink-0" aria-hidden="true" />
      <span className="min-w-0 break-words">{text}</span>
    </p>
  );
}

function Heading({ title, line }: { title: string; line: string }) {
  return (
    <>
      <h1 className="text-[22px] leading-tight font-semibold tracking-[-0.01em] text-titulo">{title}</h1>
      <p className="mt-2 max-w-[540px] text-[13.5px] leading-relaxed text-apagado">{line}</p>
    </>
  );
}

function Keys({ accelerator }: { accelerator: string }) {
  return (
    <span className="inline-flex items-center gap-1">
      {shortcutParts(accelerator).map((part, i) => (
        <Chip key={`${i}-${part}`}>{part}</Chip>
      ))}
    </span>
  );
}

function Chip({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-[22px] min-w-[22px] items-center justify-center rounded-[5px] border border-linea-fuerte bg-(--settings-control) px-1.5 font-sans text-[11.5px] font-medium text-titulo shadow-[0_1px_0_#0000001f]">
      {children}
    </kbd>
  );
}

function IconBadge({ icon: Icon, tone = 'marca' }: { icon: LucideIcon; tone?: 'marca' | 'neutro' }) {
  return (
    <span
      className={`grid size-8 shrink-0 place-items-center rounded-lg ${
        tone === 'marca' ? 'bg-marca/12 text-marca' : 'bg-hueco text-apagado'
      }`}
    >
      <Icon size={16} aria-hidden="true" />
    </span>
  );
}

function Selected({ on }: { on: boolean }) {
  return (
    <span
      aria-hidden="true"
      className={`grid size-[18px] shrink-0 place-items-center rounded-full border transition-colors duration-150 ${
        on ? 'border-marca bg-marca text-white' : 'border-linea-fuerte'
      }`}
    >
      {on && <Check size={11} strokeWidth={3} />}
    </span>
  );
}

// ---------------------------------------------------------------------------------------------
// Screen 1: the key that calls the program.

function ScreenHello(props: { settings: Settings; status: ShortcutStatus; onShortcut: (accelerator: string) => void }) {
  const translate = useTranslate();
  const current = props.settings.captureShortcut;
  return (
    <div>
      <Logo size={48} />
      <div className="mt-5">
        <Heading
          title={translate('pavolkin ya está en marcha')}
          line={translate(
            'Vive en la bandeja del sistema, junto al reloj. No hay ventana que dejar abierta: se llama con una tecla, hace lo suyo y desaparece.',
          )}
        />
      </div>
      <p className="mt-7 text-[13px] leading-relaxed text-suave">
        {translate(
          'Esta es la tecla con la que se llama. Pulsa el campo y teclea la combinación que quieras si prefieres otra.',
        )}
      </p>
      <div className="settings-card mt-3">
        <div className="flex items-center gap-3 px-4">
          <IconBadge icon={Crop} />
          <span className="min-w-0 flex-1 text-[13px] font-medium text-titulo">{translate('Capturar una región')}</span>
          <ShortcutRecorder value={current} registered={props.status.capture} onChange={props.onShortcut} />
        </div>
        <div className="flex flex-col justify-center gap-2 border-t border-linea px-4 py-3">
          <div className="flex flex-wrap items-center gap-2">
            <span className="mr-1 text-[12px] text-tenue">{translate('o prueba')}</span>
            {SHORTCUT_SUGGESTIONS.map((suggestion) => {
              const chosen = suggestion === current;
              return (
                <button
                  key={suggestion}
                  type="button"
                  aria-pressed={chosen}
                  onClick={() => props.onShortcut(suggestion)}
                  className={`rounded-md border px-1.5 py-1 transition-colors duration-150 ${
                    chosen ? 'border-marca bg-marca/10' : 'border-transparent hover:border-linea-fuerte hover:bg-realce'
                  }`}
                >
                  <Keys accelerator={suggestion} />
                </button>
              );
            })}
          </div>
          {!props.status.capture && (
            <p role="status" className="flex items-center gap-2 text-[12px] text-amber-300/90">
              <TriangleAlert size={14} className="shrink-0" aria-hidden="true" />
              {translate('Esta la tiene otra aplicación. Prueba con otra.')}
            </p>
          )}
        </div>
      </div>
      <p className="mt-6 flex items-center gap-2 text-[12px] text-tenue">
        <Lock size={13} className="shrink-0" aria-hidden="true" />
        {translate('Todo se queda en tu ordenador: sin cuenta, sin nube y sin nada que subir.')}
      </p>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Screen 2: what happens when the mouse is released.

const FLOWS: { value: CaptureFlow; icon: LucideIcon; title: string; summary: string; steps: string[]; note: string }[] = [
  {
    value: 'toolbar',
    icon: PanelTop,
    title: 'Con barra',
    summary: 'Seleccionas y eliges qué hacer.',
    steps: ['Pulsas el atajo', 'Arrastras la región', 'Copiar, guardar, editar o anclar'],
    note: 'La opción completa: desde esa barra puedes copiar, guardar, editar o anclar.',
  },
  {
    value: 'instant',
    icon: ClipboardCheck,
    title: 'Al vuelo',
    summary: 'Seleccionas y se copia sola.',
    steps: ['Pulsas el atajo', 'Arrastras la región', 'Ya está en el portapapeles'],
    note: 'Para pegar en un chat sin pensar. Siempre puedes cambiar este comportamiento en ajustes.',
  },
];

function ScreenStyle(props: { flow: CaptureFlow; onFlow: (flow: CaptureFlow) => void }) {
  const translate = useTranslate();
  return (
    <div>
      <Heading
        title={translate('¿Cómo prefieres capturar?')}
        line={translate(
          'Las dos formas usan el mismo atajo y la misma selección. Lo que cambia es lo que pasa al soltar el ratón, y se puede cambiar cuando quieras desde los ajustes.',
        )}
      />
      <div className="mt-7 grid grid-cols-2 gap-3">
        {FLOWS.map((flow) => {
          const chosen = props.flow === flow.value;
          return (
            <button
              key={flow.value}
              type="button"
              aria-pressed={chosen}
              onClick={() => props.onFlow(flow.value)}
              className={`${CARD} flex flex-col p-4 text-left ${
                chosen ? 'border-marca shadow-[0_0_0_1px_var(--color-marca)]' : 'border-linea-fuerte hover:border-linea-viva'
              }`}
            >
              <span className="flex items-start justify-between">
                <IconBadge icon={flow.icon} tone={chosen ? 'marca' : 'neutro'} />
                <Selected on={chosen} />
              </span>
              <span className="mt-3 text-[14px] font-semibold text-titulo">{translate(flow.title)}</span>
              <span className="mt-0.5 text-[12.5px] text-apagado">{translate(flow.summary)}</span>
              <ol className="mt-4 space-y-2">
                {flow.steps.map((text, i) => (
                  <li key={text} className="flex items-center gap-2.5 text-[12.5px] text-suave">
                    <span className="grid size-[18px] shrink-0 place-items-center rounded-full bg-hueco text-[10.5px] font-semibold text-apagado tabular-nums">
                      {i + 1}
                    </span>
                    {translate(text)}
                  </li>
                ))}
              </ol>
              <span className="mt-4 border-t border-linea pt-3 text-[12px] leading-relaxed text-tenue">
                {translate(flow.note)}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Screen 3: taking Print Screen from the Snipping Tool.

function ScreenPrintScreen(props: {
  state: PrintScreenState | null;
  kept: boolean;
  running: boolean;
  onChoose: (enabled: boolean) => void;
}) {
  const translate = useTranslate();
  const taken = props.state?.enabled === true;
  const option = (chosen: boolean) =>
    `${CARD} flex flex-col p-4 text-left disabled:cursor-default disabled:opacity-60 ${
      chosen
        ? 'border-marca shadow-[0_0_0_1px_var(--color-marca)]'
        : 'border-linea-fuerte enabled:hover:border-linea-viva'
    }`;
  return (
    <div>
      <Heading
        title={translate('¿Le quitamos la tecla a la Herramienta de Recortes?')}
        line={translate(
          'En Windows, la tecla Impr Pant abre la Herramienta de Recortes. Si quieres, pavolkin se queda con ella y responde a ese mismo dedo, sin aprender ningún atajo nuevo.',
        )}
      />
      <div className="mt-6 grid grid-cols-2 gap-3" aria-busy={props.running}>
        <button
          type="button"
          disabled={props.running}
          aria-pressed={taken}
          onClick={() => props.onChoose(true)}
          className={option(taken)}
        >
          <span className="flex items-center gap-3">
            <IconBadge icon={Keyboard} tone={taken ? 'marca' : 'neutro'} />
            <span className="min-w-0 flex-1 text-[14px] font-semibold text-titulo">
              {translate('Impr Pant')}
              <ArrowRight size={14} className="mx-1.5 inline align-[-2px] text-tenue" aria-hidden="true" />
              pavolkin
            </span>
            <Selected on={taken} />
          </span>
          <span className="mt-2.5 text-[12.5px] leading-relaxed text-apagado">
            {translate(
              'Apaga el ajuste de Windows que le da esa tecla a la Herramienta de Recortes y se la pasa a pavolkin. No te quita nada más.',
            )}
          </span>
        </button>
        <button
          type="button"
          disabled={props.running}
          aria-pressed={props.kept}
          onClick={() => props.onChoose(false)}
          className={option(props.kept)}
        >
          <span className="flex items-center gap-3">
            <IconBadge icon={Scissors} tone={props.kept ? 'marca' : 'neutro'} />
            <span className="min-w-0 flex-1 text-[14px] font-semibold text-titulo">{translate('Dejarla como está')}</span>
            <Selected on={props.kept} />
          </span>
          <span className="mt-2.5 text-[12.5px] leading-relaxed text-apagado">
            {translate('La Herramienta de Recortes se queda con Impr Pant y pavolkin se llama con su atajo.')}
          </span>
        </button>
      </div>
      {taken && (
        <ul className="mt-3 space-y-1 text-[12.5px] leading-relaxed">
          {props.state?.active ? (
            <li className="flex items-start gap-2 text-emerald-300/90">
              <CircleCheck size={14} className="mt-[3px] shrink-0" aria-hidden="true" />
              {translate('Impr Pant abre pavolkin.')}
            </li>
          ) : (
            <li className="flex items-start gap-2 text-amber-300/90">
              <TriangleAlert size={14} className="mt-[3px] shrink-0" aria-hidden="true" />
              {translate('Impr Pant no ha caído: hay otro programa que la tiene cogida.')}
            </li>
          )}
          <li className="flex items-start gap-2 text-apagado">
            <Info size={14} className="mt-[3px] shrink-0" aria-hidden="true" />
            {translate(
              'Si Windows sigue abriendo la Herramienta de Recortes con Impr Pant, cierra sesión y vuelve a entrar.',
            )}
          </li>
        </ul>
      )}
      {props.kept && (
        <p className="mt-3 text-[12.5px] leading-relaxed text-apagado">
          {translate('Sin cambios. Puedes activarlo más adelante en Ajustes, en “Atajos globales”.')}
        </p>
      )}
      <p className="mt-5 border-t border-linea pt-4 text-[12.5px] leading-relaxed text-apagado">
        <strong className="font-semibold text-suave">{translate('Win + Mayús + S es otra historia.')}</strong>{' '}
        {translate(
          'Esa la atiende Windows antes que cualquier programa y solo se le quita apagando la S de sus atajos, lo que apaga también Win + S, la búsqueda. Por eso va aparte, en Ajustes → Atajos globales, y no entra aquí de propina.',
        )}
      </p>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Screen 4: what is now set up.

function ScreenDone(props: {
  settings: Settings;
  printScreen: PrintScreenState | null;
  onStartWithWindows: (on: boolean) => void;
}) {
  const translate = useTranslate();
  const printScreenWorks = props.printScreen?.enabled === true && props.printScreen.active === true;
  const startLabel = translate('Arrancar con Windows');
  return (
    <div>
      <span className="grid size-12 place-items-center rounded-full bg-emerald-500/15 text-emerald-500">
        <Check size={26} strokeWidth={2.6} aria-hidden="true" />
      </span>
      <div className="mt-5">
        <Heading
          title={translate('Listo, ya puedes capturar')}
          line={translate('Esto es lo que queda configurado. Todo se cambia después desde el icono de la bandeja.')}
        />
      </div>
      <div className="settings-card mt-7 divide-y divide-linea">
        <SummaryRow icon={Crop} label={translate('Capturar una región')}>
          <span className="flex items-center gap-2">
            <Keys accelerator={props.settings.captureShortcut} />
            {printScreenWorks && (
              <>
                <span className="text-[12px] text-tenue">{translate('o')}</span>
                <Chip>{translate('Impr Pant')}</Chip>
              </>
            )}
          </span>
        </SummaryRow>
        <SummaryRow icon={MousePointer2} label={translate('Al soltar el ratón')}>
          <span className="text-[12.5px] text-suave">
            {props.settings.captureFlow === 'instant'
              ? translate('se copia al portapapeles')
              : translate('sale la barra para elegir')}
          </span>
        </SummaryRow>
        <SummaryRow icon={Power} label={startLabel} hint={translate('se abre en la bandeja, sin ventana')}>
          <Switch checked={props.settings.startWithWindows} label={startLabel} onChange={props.onStartWithWindows} />
        </SummaryRow>
      </div>
      <p className="mt-6 text-[12.5px] leading-relaxed text-apagado">
        {translate('Pulsa el atajo cuando quieras. Con el botón derecho en el icono de la bandeja se abren los ajustes.')}
      </p>
    </div>
  );
}

function SummaryRow(props: { icon: LucideIcon; label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-3 px-4 py-2.5">
      <IconBadge icon={props.icon} tone="neutro" />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="text-[13px] font-medium text-titulo">{props.label}</span>
        {props.hint && <span className="text-[11.5px] text-tenue">{props.hint}</span>}
      </span>
      {props.children}
    </div>
  );
}

function Switch(props: { checked: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      onClick={() => props.onChange(!props.checked)}
      className={`relative h-[22px] w-10 shrink-0 rounded-full transition-colors duration-150 ${
        props.checked ? 'bg-marca' : 'bg-apagador'
      }`}
    >
      <span
        className={`absolute top-[2px] left-[2px] size-[18px] rounded-full bg-white shadow-[0_1px_2px_#0000004d] transition-transform duration-150 ${
          props.checked ? 'translate-x-[18px]' : ''
        }`}
      />
    </button>
  );
}
