// The application-wide settings the Settings panel reads and writes: the
// page's own preferences object, start-up, layout, backend, YouTube access,
// the external tools, the library's folders, resource usage and the
// settings file's export, import and reset.
import {
  autostartDisable,
  autostartEnable,
  autostartIsEnabled,
  openDialog,
  openPath,
} from '../../shell-api';
import {
  checkYtdlpAvailable,
  getYtdlpUpdateStatus,
  getYtdlpVersion,
  updateYtdlpNow,
  type YtDlpUpdateStatus,
} from '../bindings/video.gen';
import { call, callOk, callResult, errorText, getSetting, isShellRuntime, setSetting, type CallResult } from '../bridge/settingsApi';
import { patchVideoSettings } from './player';


export type MonitorMode = 'span' | 'clone' | 'unique';
export type VideoBackend = 'auto' | 'mpv' | 'html5';
export type CookiesSource = 'off' | 'browser' | 'file';

export const MONITOR_MODES: readonly MonitorMode[] = ['clone', 'span', 'unique'];
export const VIDEO_BACKENDS: readonly VideoBackend[] = ['auto', 'mpv', 'html5'];
export const COOKIE_SOURCES: readonly CookiesSource[] = ['off', 'browser', 'file'];
export const COOKIE_BROWSERS: readonly string[] = ['firefox', 'chrome', 'edge', 'brave'];

export const PREFS_KEY = 'skybox';
export const AUTOSTART_ASKED_KEY = 'calyvane.autostartAsked';
export const EXPORT_FILE_NAME = 'calyvane-settings.json';
export const RESOURCE_POLL_MS = 2000;

export type AppPrefs = { autoplayLastVideo?: boolean; [other: string]: unknown };

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

// ---- preferences (`skybox` → `app`) ----

let prefQueue: Promise<unknown> = Promise.resolve();

export async function getPrefs(): Promise<AppPrefs> {
  const blob = await getSetting<unknown>(PREFS_KEY, {});
  const app = isPlainObject(blob) ? blob.app : undefined;
  return isPlainObject(app) ? (app as AppPrefs) : {};
}

/** Whether the last video plays at start (default on). */
export async function getAutoplayLast(): Promise<boolean> {
  const prefs = await getPrefs();
  return prefs.autoplayLastVideo !== false;
}

/**
 * Merges a patch into the page's preferences. Writes run one after another;
 * the native start-up restore reads `video.autoplayLast`, so the switch is
 * mirrored there, but only after the first write landed. True only when
 * every write made landed.
 */
export function savePref(patch: Partial<AppPrefs>): Promise<boolean> {
  const run = async () => {
    const blob = await getSetting<unknown>(PREFS_KEY, {});
    const base = isPlainObject(blob) ? blob : {};
    const app = isPlainObject(base.app) ? base.app : {};
    if (!(await setSetting(PREFS_KEY, { ...base, app: { ...app, ...patch } }))) return false;
    if (typeof patch.autoplayLastVideo === 'boolean') return patchVideoSettings({ autoplayLast: patch.autoplayLastVideo });
    return true;
  };
  const next = prefQueue.then(run, run);
  prefQueue = next.catch(() => false);
  return next;
}

// ---- start-up, layout, backend ----

export async function isAutostartEnabled(): Promise<boolean> {
  if (!isShellRuntime) return false;
  try {
    return (await autostartIsEnabled()) === true;
  } catch {
    return false;
  }
}

export async function setAutostart(enabled: boolean): Promise<boolean> {
  if (!isShellRuntime) return true;
  try {
    await (enabled ? autostartEnable() : autostartDisable());
    return true;
  } catch {
    return false;
  }
}

export async function isSplashEnabled(): Promise<boolean> {
  return (await call<boolean>('is_splash_enabled', undefined, true)) !== false;
}
export const setSplashEnabled = (enabled: boolean) => callOk('set_splash_enabled', { enabled });

export async function getMonitorMode(): Promise<MonitorMode> {
  const mode = await call<string>('get_wallpaper_monitor_mode', undefined, 'clone');
  return (MONITOR_MODES as readonly string[]).includes(mode) ? (mode as MonitorMode) : 'clone';
}
export const setMonitorMode = (mode: MonitorMode) => callOk('set_wallpaper_monitor_mode', { mode });

export async function getVideoBackend(): Promise<VideoBackend> {
  const backend = await call<string>('get_video_backend', undefined, 'auto');
  return (VIDEO_BACKENDS as readonly string[]).includes(backend) ? (backend as VideoBackend) : 'auto';
}
export const setVideoBackend = (backend: VideoBackend) => callOk('set_video_backend', { backend });

// ---- YouTube access ----

export type CookieSettings = { source: CookiesSource; browser: string; path: string | null };

export async function getCookieSettings(): Promise<CookieSettings> {
  const v = await call<Record<string, unknown>>('get_video_settings', undefined, {});
  const blob = isPlainObject(v) ? v : {};
  const source = (COOKIE_SOURCES as readonly string[]).includes(blob.ytdlpCookiesSource as string)
    ? (blob.ytdlpCookiesSource as CookiesSource)
    : 'off';
  const browser = typeof blob.ytdlpCookiesBrowser === 'string' && blob.ytdlpCookiesBrowser ? blob.ytdlpCookiesBrowser : 'firefox';
  const path = typeof blob.ytdlpCookiesPath === 'string' && blob.ytdlpCookiesPath ? blob.ytdlpCookiesPath : null;
  return { source, browser, path };
}

export async function hasApiKey(): Promise<boolean> {
  return (await call<boolean>('youtube_has_api_key', undefined, false)) === true;
}

/** A key of blanks is not sent (false without a call). */
export async function saveApiKey(raw: string): Promise<boolean> {
  const apiKey = raw.trim();
  if (apiKey === '') return false;
  return callOk('youtube_set_api_key', { apiKey });
}

export async function pickCookiesFile(title: string): Promise<string | null> {
  if (!isShellRuntime) return null;
  try {
    const picked = await openDialog({ title, multiple: false, directory: false, filters: [{ name: 'Cookies', extensions: ['txt'] }] });
    return typeof picked === 'string' && picked !== '' ? picked : null;
  } catch {
    return null;
  }
}

// ---- tools ----

export type DepsStatus = {
  ytdlp: boolean;
  ytdlpVersion: string | null;
  ffmpeg: boolean;
  mpv: boolean;
  mpvVersion: string | null;
};

/** "mpv 0.35.1 Copyright © …" → "mpv 0.35.1". */
export function shortMpvVersion(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const cut = text.indexOf(' Copyright');
  const short = (cut >= 0 ? text.slice(0, cut) : text).trim();
  return short === '' ? null : short;
}

export async function checkDeps(): Promise<DepsStatus> {
  const ytdlpProbe = isShellRuntime ? checkYtdlpAvailable().then((v) => v === true, () => false) : Promise.resolve(false);
  const mpvProbe = (async () => {
    const available = (await call<boolean>('mpv_check_available', undefined, false)) === true;
    if (!available) return { mpv: false, mpvVersion: null };
    return { mpv: true, mpvVersion: shortMpvVersion(await call<string | null>('mpv_get_version', undefined, null)) };
  })();
  const [ytdlp, ffmpeg, player] = await Promise.all([
    ytdlpProbe,
    call<boolean>('check_ffmpeg_available', undefined, false).then((v) => v === true),
    mpvProbe,
  ]);
  let ytdlpVersion: string | null = null;
  if (ytdlp) {
    try {
      const v = await getYtdlpVersion();
      ytdlpVersion = typeof v === 'string' && v.trim() !== '' ? v.trim() : null;
    } catch {
      ytdlpVersion = null;
    }
  }
  return { ytdlp, ytdlpVersion, ffmpeg, ...player };
}

export async function ytdlpUpdateStatus(): Promise<YtDlpUpdateStatus> {
  if (!isShellRuntime) return {};
  try {
    const status = await getYtdlpUpdateStatus();
    return isPlainObject(status) ? status : {};
  } catch {
    return {};
  }
}

export async function runYtdlpUpdate(): Promise<CallResult<string>> {
  if (!isShellRuntime) return { ok: true, value: '' };
  try {
    return { ok: true, value: await updateYtdlpNow() };
  } catch (err) {
    return { ok: false, error: errorText(err) };
  }
}

// ---- library folders ----

export async function getVideoRoots(): Promise<string[]> {
  const list = await call<unknown>('get_local_video_roots', undefined, []);
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
}

export async function pickFolder(title: string): Promise<string | null> {
  if (!isShellRuntime) return null;
  try {
    const picked = await openDialog({ title, directory: true, multiple: false });
    return typeof picked === 'string' && picked !== '' ? picked : null;
  } catch {
    return null;
  }
}

export const addVideoRoot = (path: string) => callResult<unknown>('add_local_video_root', { path });
export const removeVideoRoot = (path: string) => callResult<unknown>('remove_local_video_root', { path });

// ---- resource usage ----

export type ProcessUsage = { name: string; count: number; cpuPercent: number; memMb: number };
export type ResourceUsage = { totalCpuPercent: number; totalMemMb: number; cores: number; processes: ProcessUsage[] };

export const getResourceUsage = () => call<ResourceUsage | null>('get_resource_usage', undefined, null);

const GROUP_KEYS: Record<string, string> = {
  'calyvane.exe': 'appsettings.res_group_app',
  'msedgewebview2.exe': 'appsettings.res_group_render',
  'mpv.exe': 'appsettings.res_group_video',
};

/** The translation key of a known process group, else null (shown by its name). */
export function processGroupKey(name: string): string | null {
  return GROUP_KEYS[String(name).toLowerCase()] ?? null;
}

// ---- maintenance ----

export async function openSettingsFolder(): Promise<void> {
  const path = await call<string | null>('get_settings_path', undefined, null);
  if (typeof path !== 'string' || path === '') return;
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const folder = cut > 0 ? path.slice(0, cut) : path;
  if (!isShellRuntime) return;
  try {
    await openPath(folder);
  } catch {
    // nothing to tell: the folder simply does not open
  }
}

/** The settings as an exportable text, or null: an empty backup is never offered. */
export async function exportSettingsText(): Promise<string | null> {
  const result = await callResult<unknown>('export_all_settings');
  if (!result.ok || !isPlainObject(result.value) || Object.keys(result.value).length === 0) return null;
  return JSON.stringify(result.value, null, 2);
}

/** Parses an import file: only a plain JSON object is accepted. */
export function parseSettingsImport(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return isPlainObject(value) ? value : null;
  } catch {
    return null;
  }
}

export const importSettings = (settings: Record<string, unknown>) => callOk('import_settings', { settings });

export async function resetAllSettings(): Promise<boolean> {
  if (!(await callOk('settings_window_reset_popup_bounds'))) return false;
  return callOk('reset_all_settings');
}

export function wasAutostartAsked(): boolean {
  try {
    return globalThis.localStorage?.getItem(AUTOSTART_ASKED_KEY) === '1';
  } catch {
    return false;
  }
}

export function markAutostartAsked(): void {
  try {
    globalThis.localStorage?.setItem(AUTOSTART_ASKED_KEY, '1');
  } catch {
    // storage unavailable: the offer may come once more
  }
}
