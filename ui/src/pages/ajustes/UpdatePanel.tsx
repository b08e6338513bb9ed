import { Download, Palette, RefreshCw } from 'lucide-react';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { check_updates, listen_update_status, restart_to_update, translate, update_status, useTranslate } from '../../shared/ipc';
import { sync_styles } from '../../shared/styles-catalog';
import { createUpdatePanel, panelView, type UpdateCore } from './actualizacion';

const CORE: UpdateCore = {
  listen: listen_update_status,
  updateStatus: update_status,
  checkUpdates: check_updates,
  restartToUpdate: restart_to_update,
  syncStyles: sync_styles,
};

function Heading(props: { title: string; description: string }) {
  return (
    <div className="min-w-0 flex-1">
      <div className="text-[13px] leading-[1.35] font-medium text-titulo">{props.title}</div>
      <div className="mt-0.5 text-[11.5px] leading-[1.4] text-apagado">{props.description}</div>
    </div>
  );
}

const OUTLINED =
  'h-7 shrink-0 rounded-md border border-marca px-3 text-[12px] font-medium whitespace-nowrap text-marca transition-opacity disabled:opacity-40';

// Follows the core's update work and the style catalog's refresh; nothing here outlives the mount.
export function UpdatePanel() {
  const t = useTranslate();
  const [panel] = useState(() => createUpdatePanel(CORE, translate));
  const state = useSyncExternalStore(panel.subscribe, panel.state);
  useEffect(() => panel.mount(), [panel]);
  const view = panelView(state.status, t);

  return (
    <div className="px-4 py-2.5">
      <div className="flex flex-col gap-2.5 rounded-xl border border-linea-fuerte p-3">
        <div className="flex items-center gap-3">
          <Download className="size-5 shrink-0 text-marca" aria-hidden="true" />
          <Heading
            title={t('软件更新')}
            description={t('截图、录屏、OCR等能力随软件版本更新；后台下载并验证更新，重启软件后应用，不打断当前操作。')}
          />
          <button type="button" className={OUTLINED} disabled={!view.checkEnabled} onClick={panel.check}>
            {t('检查更新')}
          </button>
          {view.restartShown ? (
            <button
              type="button"
              className="h-7 shrink-0 rounded-md bg-marca px-3 text-[12px] font-medium whitespace-nowrap text-white"
              onClick={panel.restart}
            >
              {t('重启并更新')}
            </button>
          ) : null}
        </div>
        {view.statusLine ? (
          <p
            role="status"
            className={`text-[11.5px] leading-[1.4] [overflow-wrap:anywhere] ${view.statusLine.error ? 'text-red-500' : 'text-apagado'}`}
          >
            {view.statusLine.text}
          </p>
        ) : null}
        <div className="flex items-center gap-3 border-t border-linea pt-2.5">
          <Palette className="size-5 shrink-0 text-marca" aria-hidden="true" />
          <Heading title={t('风格内容更新')} description={t('软件仅内置极简。服务器发布的新风格在同步后显示，提示词由服务器维护。')} />
          <button
            type="button"
            className={`${OUTLINED} inline-flex items-center gap-1.5`}
            disabled={state.styleSyncing}
            onClick={panel.syncStyles}
          >
            <RefreshCw className={`size-3.5 ${state.styleSyncing ? 'animate-spin' : ''}`} aria-hidden="true" />
            {t('更新风格')}
          </button>
        </div>
        {state.styleNote ? (
          <p role="status" className="text-[11.5px] leading-[1.4] text-apagado">
            {state.styleNote}
          </p>
        ) : null}
      </div>
    </div>
  );
}
