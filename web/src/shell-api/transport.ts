// The pages' wire to the native shell. The shell injects a port object
// (`__CALYVANE_IPC__`) before any page script runs and answers through
// `__calyvane_ipc_receive`; everything else in this folder is built on the
// two message kinds below.
//
//   page -> shell  {"kind":"invoke","id":N,"cmd":"name","args":{...}?}
//   shell -> page  {"kind":"reply","id":N,"ok":true,"value":...}
//                  {"kind":"reply","id":N,"ok":false,"error":"[E_CODE] detail"}
//                    (the error is the native error text; a plug-in's may be an object)
//                  {"kind":"event","handler":H,"event":"name","payload":...}
//
// The shell's own facilities are commands named "plugin:<name>|<command>",
// checked against the window's grants (src/manifest/app_permissions.json):
//   plugin:event|listen {event, handler}   later "event" messages carry `handler`
//   plugin:event|unlisten {event, eventId}
//   plugin:event|emit {event, payload}     to every window
//   plugin:window|hide, show, minimize, toggle_maximize, start_dragging  (the calling window)
//   plugin:app|version; plugin:dialog|open {options}; plugin:opener|open_url {url},
//   plugin:opener|open_path {path}; plugin:autostart|is_enabled, enable, disable
// Files dropped on a window arrive as the event "calyvane://drag-drop"
// {type, paths}; local files load from asset://localhost/<encoded path>.

export interface ShellPort {
  post(message: string): void;
}

export type ReplyMessage =
  | { kind: 'reply'; id: number; ok: true; value?: unknown }
  | { kind: 'reply'; id: number; ok: false; error: unknown };
export type EventMessage = { kind: 'event'; handler: number; event: string; payload?: unknown };
export type ShellMessage = ReplyMessage | EventMessage;

declare global {
  interface Window {
    __CALYVANE_IPC__?: ShellPort;
    __calyvane_ipc_receive?: (message: string | ShellMessage) => void;
  }
}

type Pending = { cmd: string; resolve: (value: unknown) => void; reject: (error: unknown) => void };

// Every call has a time limit: a reply that never comes (a lost message, a
// handler that hangs) must end in the caller's failure path, never leave the
// call waiting for ever. Commands that do long work before they answer
// (downloads, exports, the player's launch through yt-dlp) get a longer one.
export const CALL_TIMEOUT_MS = 15_000;
const LONG_CALL_TIMEOUT_MS = 30 * 60_000;
const LAUNCH_TIMEOUT_MS = 120_000;
const LONG_CALLS = new Set([
  'save_local_clip',
  'save_local_clip_gif',
  'catalog_download_wallpaper',
  'import_local_file',
  'add_local_file',
  'scan_local_videos_folder',
  'install_app_update',
  'update_ytdlp_now',
  'diagnostics_bundle',
  'plugin:dialog|open',
]);
// Calls that start a helper program or reach the network before they answer.
const LAUNCH_CALLS = new Set([
  'mpv_launch',
  'catalog_play_stream',
  'catalog_search',
  'catalog_get_featured',
  'cache_thumbnail',
  'get_video_info',
  'youtube_search',
  'youtube_search_no_api',
  'rutube_search',
  'check_app_update',
  'check_ytdlp_available',
  'get_ytdlp_version',
  'mpv_check_available',
  'mpv_get_version',
  'check_ffmpeg_available',
]);

/** The time limit of one call of `cmd`. */
export function callTimeoutMs(cmd: string): number {
  if (LONG_CALLS.has(cmd)) return LONG_CALL_TIMEOUT_MS;
  if (LAUNCH_CALLS.has(cmd)) return LAUNCH_TIMEOUT_MS;
  return CALL_TIMEOUT_MS;
}

/** The error a call that outlived its time limit rejects with. */
export class CallTimeoutError extends Error {
  constructor(readonly cmd: string, readonly ms: number) {
    super(`${cmd}: no reply within ${ms} ms`);
    this.name = 'CallTimeoutError';
  }
}

function warn(text: string): void {
  try {
    globalThis.console?.warn(`[shell] ${text}`);
  } catch {
    // nowhere to report
  }
}

const pending = new Map<number, Pending>();
const handlers = new Map<number, (event: { event: string; payload: unknown }) => void>();
let nextId = 1;

function port(): ShellPort | undefined {
  const candidate = (globalThis as { __CALYVANE_IPC__?: ShellPort }).__CALYVANE_IPC__;
  return candidate && typeof candidate.post === 'function' ? candidate : undefined;
}

/** True when the page runs inside the desktop shell. */
export function isShell(): boolean {
  return port() !== undefined;
}

export function receive(raw: string | ShellMessage): void {
  let message: ShellMessage;
  try {
    message = typeof raw === 'string' ? (JSON.parse(raw) as ShellMessage) : raw;
  } catch {
    warn(`ignored a message that is not JSON: ${String(raw).slice(0, 120)}`);
    return;
  }
  if (!message || typeof message !== 'object') {
    warn(`ignored a message that is not an object: ${String(raw).slice(0, 120)}`);
    return;
  }
  if (message.kind === 'reply') {
    const waiter = pending.get(message.id);
    if (!waiter) {
      warn(`ignored a reply for no pending call (id ${String(message.id)})`);
      return;
    }
    pending.delete(message.id);
    if (message.ok) waiter.resolve(message.value);
    // The error goes to the caller as it came: a plug-in may answer with an
    // object, and only the caller's `errorText` knows to show its message.
    else waiter.reject(message.error);
  } else if (message.kind === 'event') {
    const handler = handlers.get(message.handler);
    if (handler) handler({ event: message.event, payload: message.payload });
  }
}

(globalThis as { __calyvane_ipc_receive?: typeof receive }).__calyvane_ipc_receive = receive;

/**
 * Calls a command of the shell. The promise rejects with the reply's error
 * as it came (the native error text, or a plug-in's error object) when the
 * command fails, or with an Error when the page is not inside the shell or
 * no reply came in time. `errorText` turns any of them into text.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const target = port();
  if (!target) return Promise.reject(new Error('not running inside the Calyvane shell'));
  const id = nextId++;
  const limit = callTimeoutMs(cmd);
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      if (!pending.delete(id)) return;
      warn(`${cmd} (id ${id}) got no reply within ${limit} ms`);
      reject(new CallTimeoutError(cmd, limit));
    }, limit);
    const settle = <V>(fn: (v: V) => void) => (v: V) => {
      clearTimeout(timer);
      fn(v);
    };
    pending.set(id, { cmd, resolve: settle(resolve as (v: unknown) => void), reject: settle(reject) });
    const message: Record<string, unknown> = { kind: 'invoke', id, cmd };
    if (args !== undefined) message.args = args;
    try {
      target.post(JSON.stringify(message));
    } catch (err) {
      pending.delete(id);
      clearTimeout(timer);
      reject(err);
    }
  });
}

/** Calls still waiting for their reply. */
export function pendingCalls(): number {
  return pending.size;
}

export function registerHandler(fn: (event: { event: string; payload: unknown }) => void): number {
  const id = nextId++;
  handlers.set(id, fn);
  return id;
}

export function unregisterHandler(id: number): void {
  handlers.delete(id);
}
