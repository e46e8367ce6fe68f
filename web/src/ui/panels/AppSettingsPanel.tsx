// The Settings panel: start-up, monitors, the video backend, YouTube access,
// language, theme, the external tools, the library's folders, live resource
// usage and maintenance. Every control changes on screen first and is put
// back when its write does not land.
import { For, Show, createSignal, onCleanup, onMount, type JSX } from 'solid-js';
import { Button, Card, Icon, Input, Modal, Row, Segmented, Select, SwitchRow, toast } from '../design/components';
import '../design/panels2.css';
import { LOCALE_OPTIONS, getLocale, localizeError, setLocale, t } from '../i18n';
import {
  COOKIE_BROWSERS,
  EXPORT_FILE_NAME,
  RESOURCE_POLL_MS,
  addVideoRoot,
  checkDeps,
  exportSettingsText,
  getAutoplayLast,
  getCookieSettings,
  getMonitorMode,
  getResourceUsage,
  getVideoBackend,
  getVideoRoots,
  hasApiKey,
  importSettings,
  isAutostartEnabled,
  isSplashEnabled,
  markAutostartAsked,
  openSettingsFolder,
  parseSettingsImport,
  pickCookiesFile,
  pickFolder,
  processGroupKey,
  removeVideoRoot,
  resetAllSettings,
  runYtdlpUpdate,
  saveApiKey,
  savePref,
  setAutostart,
  setMonitorMode,
  setSplashEnabled,
  setVideoBackend,
  wasAutostartAsked,
  ytdlpUpdateStatus,
  type CookieSettings,
  type CookiesSource,
  type DepsStatus,
  type MonitorMode,
  type ResourceUsage,
  type VideoBackend,
} from '../services/appSettings';
import { writeOptimistic } from '../services/optimistic';
import { patchVideoSettings } from '../services/player';
import { resetApiKeyCache } from '../services/search';
import { setTheme, theme, type Theme } from '../services/theme';
import { openExternal } from '../services/userMenu';
import type { YtDlpUpdateStatus } from '../bindings/video.gen';

export const GOOGLE_CLOUD_CONSOLE_URL = 'https://console.cloud.google.com/apis/library/youtube.googleapis.com';

type Initial = {
  autoplay: boolean;
  autostart: boolean;
  splash: boolean;
  monitor: MonitorMode;
  backend: VideoBackend;
};

async function readInitial(): Promise<Initial> {
  const [autoplay, autostart, splash, monitor, backend] = await Promise.all([
    getAutoplayLast(),
    isAutostartEnabled(),
    isSplashEnabled(),
    getMonitorMode(),
    getVideoBackend(),
  ]);
  return { autoplay, autostart, splash, monitor, backend };
}

/** Shows `saved` or `save_failed` after an optimistic write. */
const announce = (ok: boolean) => (ok ? toast(t('appsettings.saved')) : toast(t('appsettings.save_failed'), 'err'));

function optimisticSwitch(initial: boolean, save: (v: boolean) => Promise<boolean>) {
  const [value, setValue] = createSignal(initial);
  const change = async (next: boolean) => announce(await writeOptimistic(value, setValue, next, save));
  return [value, change] as const;
}

function StartupCard(props: { initial: Initial }) {
  const [autoplay, changeAutoplay] = optimisticSwitch(props.initial.autoplay, (v) => savePref({ autoplayLastVideo: v }));
  const [autostart, changeAutostart] = optimisticSwitch(props.initial.autostart, setAutostart);
  const [splash, changeSplash] = optimisticSwitch(props.initial.splash, setSplashEnabled);
  const [offer, setOffer] = createSignal(!props.initial.autostart && !wasAutostartAsked());
  const answer = (yes: boolean) => {
    markAutostartAsked();
    setOffer(false);
    if (yes) void changeAutostart(true);
  };
  return (
    <Card icon="rocket" title={t('appsettings.startup_title')}>
      <Show when={offer()}>
        <div class="autostart-offer" data-testid="autostart-offer">
          <b>{t('appsettings.autostart_ask')}</b>
          <div class="hint">{t('appsettings.autostart_ask_hint')}</div>
          <div class="stack">
            <Button variant="primary" icon="power_settings_new" onClick={() => answer(true)}>
              {t('appsettings.autostart_ask_yes')}
            </Button>
            <Button onClick={() => answer(false)}>{t('appsettings.autostart_ask_no')}</Button>
          </div>
        </div>
      </Show>
      <SwitchRow icon="resume" label={t('titlebar.autoplay_video')} checked={autoplay()} onChange={(v) => void changeAutoplay(v)} />
      <SwitchRow
        icon="power_settings_new"
        label={t('titlebar.start_with_windows')}
        hint={t('appsettings.autostart_hint')}
        checked={autostart()}
        onChange={(v) => void changeAutostart(v)}
      />
      <SwitchRow icon="water_drop" label={t('titlebar.splash_screen')} checked={splash()} onChange={(v) => void changeSplash(v)} />
    </Card>
  );
}

function MonitorCard(props: { initial: Initial }) {
  const [mode, setMode] = createSignal<MonitorMode>(props.initial.monitor);
  const options = () => [
    { value: 'clone' as const, label: t('appsettings.monitor_clone') },
    { value: 'span' as const, label: t('appsettings.monitor_span') },
    { value: 'unique' as const, label: t('appsettings.monitor_unique') },
  ];
  return (
    <Card icon="desktop_windows" title={t('appsettings.monitors_title')} note={t('appsettings.monitor_hint')} noteIcon="info">
      <Row label={t('appsettings.mode_label')}>
        <Segmented
          options={options()}
          value={mode()}
          label={t('appsettings.mode_label')}
          onChange={(m) => void writeOptimistic(mode, setMode, m, setMonitorMode).then(announce)}
        />
      </Row>
    </Card>
  );
}

function BackendCard(props: { initial: Initial }) {
  const [backend, setBackend] = createSignal<VideoBackend>(props.initial.backend);
  const options = () => [
    { value: 'auto' as const, label: t('appsettings.backend_auto') },
    { value: 'mpv' as const, label: 'MPV Player' },
    { value: 'html5' as const, label: 'HTML5 Video' },
  ];
  return (
    <Card icon="smart_display" title={t('appsettings.video_playback_title')} note={t('appsettings.video_hint')} noteIcon="info">
      <Row label={t('appsettings.engine_label')}>
        <Select
          options={options()}
          value={backend()}
          label={t('appsettings.video_player')}
          onChange={(b) => void writeOptimistic(backend, setBackend, b, setVideoBackend).then(announce)}
        />
      </Row>
    </Card>
  );
}

function ApiKeyGuide(props: { open: boolean; onClose: () => void }) {
  const list = (keys: string[]) => (
    <ol>
      <For each={keys}>{(k) => <li>{t(k)}</li>}</For>
    </ol>
  );
  return (
    <Modal
      open={props.open}
      onClose={props.onClose}
      title={t('apihelp.title')}
      icon="key"
      footer={
        <>
          <Button onClick={props.onClose}>{t('common.close')}</Button>
          <Button variant="primary" icon="open_in_new" onClick={() => void openExternal(GOOGLE_CLOUD_CONSOLE_URL)}>
            {t('apihelp.open_console')}
          </Button>
        </>
      }
    >
      <p>{t('apihelp.intro')}</p>
      <h4>{t('apihelp.step1_title')}</h4>
      <p>
        {t('apihelp.step1_p1_before')}{' '}
        <button type="button" class="link" onClick={() => void openExternal(GOOGLE_CLOUD_CONSOLE_URL)}>
          Google Cloud Console
        </button>{' '}
        {t('apihelp.step1_p1_after')}
      </p>
      <p>{t('apihelp.step1_p2')}</p>
      {list(['apihelp.step1_li1', 'apihelp.step1_li2', 'apihelp.step1_li3'])}
      <h4>{t('apihelp.step2_title')}</h4>
      <p class="hint">{t('apihelp.step2_note')}</p>
      {list(['apihelp.step2_li1', 'apihelp.step2_li2', 'apihelp.step2_li3', 'apihelp.step2_li4'])}
      <h4>{t('apihelp.step3_title')}</h4>
      <p>{t('apihelp.step3_p')}</p>
      {list(['apihelp.step3_li1', 'apihelp.step3_li2', 'apihelp.step3_li3', 'apihelp.step3_li4'])}
      <p class="card-note">
        <Icon name="info" />
        <span>{t('apihelp.quota')}</span>
      </p>
    </Modal>
  );
}

function YoutubeCard() {
  const [keySet, setKeySet] = createSignal(false);
  const [field, setField] = createSignal('');
  const [guide, setGuide] = createSignal(false);
  const [cookies, setCookies] = createSignal<CookieSettings>({ source: 'off', browser: 'firefox', path: null });
  onMount(() => {
    void hasApiKey().then(setKeySet);
    void getCookieSettings().then(setCookies);
  });

  const save = async () => {
    if (field().trim() === '') return;
    if (await saveApiKey(field())) {
      resetApiKeyCache();
      setField('');
      setKeySet(await hasApiKey());
      toast(t('vs.api_key_saved'));
    } else {
      toast(t('vs.save_error'), 'err');
    }
  };

  const changeCookies = (patch: Partial<CookieSettings>, stored: Record<string, unknown>) =>
    void writeOptimistic(cookies, setCookies, { ...cookies(), ...patch }, () => patchVideoSettings(stored)).then(announce);

  const sourceOptions = () => [
    { value: 'off' as const, label: t('vs.cookies_off') },
    { value: 'browser' as const, label: t('vs.cookies_from_browser') },
    { value: 'file' as const, label: t('vs.cookies_from_file') },
  ];
  const browserOptions = () =>
    COOKIE_BROWSERS.map((b) => ({
      value: b,
      label: b === 'firefox' ? 'Firefox' : `${b[0].toUpperCase()}${b.slice(1)} — ${t('vs.cookies_browser_locked')}`,
    }));

  const chooseFile = async () => {
    const path = await pickCookiesFile(t('vs.pick_cookies_title'));
    if (path) changeCookies({ path }, { ytdlpCookiesPath: path });
  };

  return (
    <Card icon="key" title={t('appsettings.videobackend_title')} note={t('vs.api_key_hint')} noteIcon="info">
      <div class="key-status">
        <Icon name={keySet() ? 'check_circle' : 'info'} />
        <b>{t('vs.api_key')}</b>
        <span class="hint">{keySet() ? t('vs.api_key_set') : t('vs.api_key_enter')}</span>
      </div>
      <div class="stack">
        <div class="grow">
          <Input
            type="password"
            icon="vpn_key"
            value={field()}
            onInput={setField}
            onSubmit={() => void save()}
            placeholder={t('vs.api_key')}
            label={t('vs.api_key')}
          />
        </div>
        <Button icon="save" title={t('common.save')} disabled={field().trim() === ''} onClick={() => void save()} />
      </div>
      <Button variant="ghost" icon="help" onClick={() => setGuide(true)}>
        {t('vs.how_get_api')}
      </Button>
      <div class="subhead">
        <Icon name="cookie" />
        <span>{t('vs.cookies')}</span>
      </div>
      <Row label={t('vs.cookies_source')}>
        <Segmented
          options={sourceOptions()}
          value={cookies().source}
          label={t('vs.cookies_source')}
          onChange={(s: CookiesSource) => changeCookies({ source: s }, { ytdlpCookiesSource: s })}
        />
      </Row>
      <Show when={cookies().source === 'browser'}>
        <Row label={t('vs.cookies_browser')}>
          <Select
            options={browserOptions()}
            value={cookies().browser}
            label={t('vs.cookies_browser')}
            onChange={(b) => changeCookies({ browser: b }, { ytdlpCookiesBrowser: b })}
          />
        </Row>
        <div class="hint">{t('vs.cookies_browser_hint')}</div>
      </Show>
      <Show when={cookies().source === 'file'}>
        <div class="stack cookie-file">
          <span class="mono grow" title={cookies().path ?? ''}>
            {cookies().path ?? t('vs.cookies_placeholder')}
          </span>
          <Button icon="close" onClick={() => changeCookies({ path: null }, { ytdlpCookiesPath: null })}>
            {t('common.clear')}
          </Button>
          <Button icon="folder_open" onClick={() => void chooseFile()}>
            {t('vs.choose')}
          </Button>
        </div>
      </Show>
      <ApiKeyGuide open={guide()} onClose={() => setGuide(false)} />
    </Card>
  );
}

function LanguageCard() {
  const [lang, setLang] = createSignal<string>(getLocale());
  const change = (code: string) => {
    setLang(code);
    // A failed write of the language is not reported: the page shows it anyway.
    void setLocale(code).catch(() => {});
  };
  return (
    <Card icon="translate" title={t('language.label')} note={t('language.tooltip')} noteIcon="info">
      <Row label={t('language.label')}>
        <Select options={LOCALE_OPTIONS} value={lang()} onChange={change} label={t('language.label')} />
      </Row>
    </Card>
  );
}

function ThemeCard() {
  const options = () => [
    { value: 'dark' as const, label: t('titlebar.theme_dark') },
    { value: 'light' as const, label: t('titlebar.theme_light') },
  ];
  return (
    <Card icon="palette" title={t('appsettings.theme_title')}>
      <Row label={t('titlebar.theme')}>
        <Segmented options={options()} value={theme()} label={t('titlebar.theme')} onChange={(v: Theme) => setTheme(v)} />
      </Row>
    </Card>
  );
}

function DepRow(props: { name: string; ok: boolean; version: string | null; showVersion: boolean }) {
  return (
    <div class="dep-row" data-ok={props.ok ? 'true' : 'false'}>
      <Icon name={props.ok ? 'check_circle' : 'cancel'} />
      <span class="grow">{props.name}</span>
      <span class="hint">
        {props.ok ? (props.showVersion && props.version ? props.version : t('appsettings.installed')) : t('appsettings.not_found')}
      </span>
    </div>
  );
}

function formatChecked(status: YtDlpUpdateStatus): string {
  if (typeof status.lastChecked !== 'number' || !Number.isFinite(status.lastChecked)) return t('appsettings.ytdlp_never_checked');
  try {
    return new Date(status.lastChecked * 1000).toLocaleString(getLocale());
  } catch {
    return new Date(status.lastChecked * 1000).toLocaleString();
  }
}

function ToolsCard() {
  const [deps, setDeps] = createSignal<DepsStatus | null>(null);
  const [status, setStatus] = createSignal<YtDlpUpdateStatus>({});
  const [updating, setUpdating] = createSignal(false);
  const probe = async () => {
    setDeps(null);
    const [d, s] = await Promise.all([checkDeps(), ytdlpUpdateStatus()]);
    setDeps(d);
    setStatus(s);
  };
  onMount(() => void probe());
  const update = async () => {
    setUpdating(true);
    const result = await runYtdlpUpdate();
    setUpdating(false);
    if (result.ok) {
      toast(t('appsettings.ytdlp_updated', { version: String(result.value ?? '') }));
      void probe();
    } else {
      toast(localizeError(result.error), 'err');
    }
  };
  return (
    <Card icon="deployed_code" title={t('appsettings.dependencies_title')} note={t('appsettings.deps_note')} noteIcon="info">
      <Show
        when={deps()}
        fallback={
          <div class="hint checking">
            <Icon name="progress_activity" /> {t('appsettings.checking')}
          </div>
        }
      >
        {(d) => (
          <>
            <DepRow name="yt-dlp" ok={d().ytdlp} version={d().ytdlpVersion} showVersion />
            <DepRow name="ffmpeg" ok={d().ffmpeg} version={null} showVersion={false} />
            <DepRow name={t('appsettings.dep_mpv')} ok={d().mpv} version={d().mpvVersion} showVersion />
          </>
        )}
      </Show>
      <div class="dep-row">
        <Icon name="update" />
        <b>{t('appsettings.ytdlp_last_check')}</b>
        <span class="hint grow">{formatChecked(status())}</span>
        <Button icon={updating() ? 'progress_activity' : 'refresh'} disabled={updating()} onClick={() => void update()}>
          {t('appsettings.ytdlp_update_now')}
        </Button>
      </div>
    </Card>
  );
}

function RootsCard() {
  const [roots, setRoots] = createSignal<string[]>([]);
  const reload = async () => setRoots(await getVideoRoots());
  onMount(() => void reload());
  const after = async (result: { ok: boolean; error?: string }) => {
    if (result.ok) {
      await reload();
      toast(t('appsettings.saved'));
    } else {
      toast(localizeError(result.error), 'err');
    }
  };
  const add = async () => {
    const path = await pickFolder(t('appsettings.roots_pick_title'));
    if (path) await after(await addVideoRoot(path));
  };
  return (
    <Card icon="folder_special" title={t('appsettings.roots_title')} note={t('appsettings.roots_note')} noteIcon="info">
      <Show when={roots().length > 0} fallback={<div class="hint">{t('appsettings.roots_empty')}</div>}>
        <For each={roots()}>
          {(path) => (
            <div class="root-row" title={path}>
              <Icon name="folder" />
              <span class="mono grow">{path}</span>
              <Button icon="close" title={t('common.remove')} onClick={() => void removeVideoRoot(path).then(after)} />
            </div>
          )}
        </For>
      </Show>
      <Button icon="create_new_folder" onClick={() => void add()}>
        {t('appsettings.roots_add')}
      </Button>
    </Card>
  );
}

function usageText(cpu: number, mem: number): string {
  return `CPU ${Math.round(cpu * 10) / 10}% · ${Math.round(mem)} ${t('appsettings.res_mb')}`;
}

function ResourcesCard() {
  const [usage, setUsage] = createSignal<ResourceUsage | null>(null);
  let alive = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let asking = false;
  const visible = () => globalThis.document?.visibilityState !== 'hidden';
  const ask = async () => {
    if (asking || !alive) return;
    asking = true;
    const next = await getResourceUsage();
    asking = false;
    if (!alive) return;
    if (next && typeof next === 'object') setUsage(next);
    schedule();
  };
  const schedule = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (alive && visible()) timer = setTimeout(() => void ask(), RESOURCE_POLL_MS);
  };
  const onVisibility = () => {
    if (visible()) void ask();
    else if (timer !== undefined) {
      clearTimeout(timer);
      timer = undefined;
    }
  };
  onMount(() => {
    document.addEventListener('visibilitychange', onVisibility);
    void ask();
  });
  onCleanup(() => {
    alive = false;
    if (timer !== undefined) clearTimeout(timer);
    document.removeEventListener('visibilitychange', onVisibility);
  });
  return (
    <Card icon="monitor_heart" title={t('appsettings.resources_title')} note={t('appsettings.resources_note')} noteIcon="info">
      <Show when={usage()} fallback={<div class="hint">{t('appsettings.checking')}</div>}>
        {(u) => (
          <div class="res-list" data-testid="resource-usage">
            <div class="res-row total">
              <Icon name="memory" />
              <b class="grow">{t('appsettings.res_total')}</b>
              <span>{usageText(u().totalCpuPercent, u().totalMemMb)}</span>
            </div>
            <For each={Array.isArray(u().processes) ? u().processes : []}>
              {(p) => {
                const key = processGroupKey(p.name);
                return (
                  <div class="res-row" data-process={p.name}>
                    <Icon name="subdirectory_arrow_right" />
                    <span class="grow">
                      {key ? t(key) : p.name}
                      {p.count > 1 ? ` ×${p.count}` : ''}
                    </span>
                    <span>{usageText(p.cpuPercent, p.memMb)}</span>
                  </div>
                );
              }}
            </For>
          </div>
        )}
      </Show>
    </Card>
  );
}

/** Hands a text to the shell as a download; the shell files it in the Downloads folder. */
function offerDownload(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function MaintenanceCard(props: { reread: () => void }) {
  let fileInput!: HTMLInputElement;
  const [confirm, setConfirm] = createSignal(false);
  const exportAll = async () => {
    const text = await exportSettingsText();
    if (text === null) {
      toast(t('appsettings.export_failed'), 'err');
      return;
    }
    offerDownload(text, EXPORT_FILE_NAME);
    toast(t('appsettings.export_ok'));
  };
  const importFile: JSX.EventHandler<HTMLInputElement, Event> = async (e) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    let settings: Record<string, unknown> | null = null;
    try {
      settings = parseSettingsImport(await file.text());
    } catch {
      settings = null;
    }
    // Anything but the exported object is refused before the native side sees it.
    if (settings === null || !(await importSettings(settings))) {
      toast(t('appsettings.import_failed'), 'err');
      return;
    }
    props.reread();
    toast(t('appsettings.import_ok'));
  };
  const reset = async () => {
    setConfirm(false);
    if (await resetAllSettings()) {
      props.reread();
      toast(t('appsettings.reset_done'));
    } else {
      toast(t('appsettings.save_failed'), 'err');
    }
  };
  return (
    <Card icon="build" title={t('appsettings.maintenance_title')} note={t('appsettings.maintenance_note')} noteIcon="info">
      <div class="stack">
        <Button icon="folder_open" onClick={() => void openSettingsFolder()}>
          {t('appsettings.settings_folder')}
        </Button>
        <Button icon="download" data-action="export" onClick={() => void exportAll()}>
          {t('appsettings.export_btn')}
        </Button>
        <Button icon="upload" data-action="import" onClick={() => fileInput.click()}>
          {t('appsettings.import_btn')}
        </Button>
        <Button variant="danger" icon="restart_alt" data-action="reset" onClick={() => setConfirm(true)}>
          {t('appsettings.reset_all')}
        </Button>
      </div>
      <input ref={fileInput} type="file" accept=".json,application/json" hidden data-testid="import-input" onChange={importFile} />
      <Modal
        open={confirm()}
        onClose={() => setConfirm(false)}
        title={t('appsettings.reset_confirm_title')}
        icon="warning"
        footer={
          <>
            <Button onClick={() => setConfirm(false)}>{t('common.cancel')}</Button>
            <Button variant="danger" icon="restart_alt" onClick={() => void reset()}>
              {t('common.reset')}
            </Button>
          </>
        }
      >
        <p>{t('appsettings.reset_confirm_msg')}</p>
      </Modal>
    </Card>
  );
}

export function AppSettingsPanel() {
  const [initial, setInitial] = createSignal<Initial | null>(null);
  // Bumped by an import or a reset: the body is built afresh from new reads,
  // so no control keeps a value from before and writes it back.
  const [generation, setGeneration] = createSignal(0);
  const load = async () => {
    setInitial(null);
    const next = await readInitial();
    setInitial(next);
    setGeneration((n) => n + 1);
  };
  onMount(() => void load());
  return (
    <div class="panel appsettings-panel">
      <header class="panel-head">
        <div>
          <h2>{t('sidebar.settings')}</h2>
          <p class="panel-sub">{t('appsettings.subtitle')}</p>
        </div>
      </header>
      <Show when={initial()} fallback={<div class="hint">{t('common.loading')}</div>}>
        <Show when={generation()} keyed>
          {(_g) => {
            const init = initial()!;
            return (
              <div class="settings-cards">
                <StartupCard initial={init} />
                <MonitorCard initial={init} />
                <BackendCard initial={init} />
                <YoutubeCard />
                <LanguageCard />
                <ThemeCard />
                <ToolsCard />
                <RootsCard />
                <ResourcesCard />
                <MaintenanceCard reread={() => void load()} />
              </div>
            );
          }}
        </Show>
      </Show>
    </div>
  );
}
