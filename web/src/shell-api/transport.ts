// The pages' wire to the native shell. The shell injects a port object
// (`__CALYVANE_IPC__`) before any page script runs and answers through
// `__calyvane_ipc_receive`; everything else in this folder is built on the
// two message kinds below.
//
//   page -> shell  {"kind":"invoke","id":N,"cmd":"name","args":{...}?}
//   shell -> page  {"kind":"reply","id":N,"ok":true,"value":...}
//                  {"kind":"reply","id":N,"ok":false,"error":"[E_CODE] detail"}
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
  | { kind: 'reply'; id: number; ok: false; error: string };
export type EventMessage = { kind: 'event'; handler: number; event: string; payload?: unknown };
export type ShellMessage = ReplyMessage | EventMessage;

declare global {
  interface Window {
    __CALYVANE_IPC__?: ShellPort;
    __calyvane_ipc_receive?: (message: string | ShellMessage) => void;
  }
}

type Pending = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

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
    return;
  }
  if (!message || typeof message !== 'object') return;
  if (message.kind === 'reply') {
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    if (message.ok) waiter.resolve(message.value);
    else waiter.reject(typeof message.error === 'string' ? message.error : String(message.error));
  } else if (message.kind === 'event') {
    const handler = handlers.get(message.handler);
    if (handler) handler({ event: message.event, payload: message.payload });
  }
}

(globalThis as { __calyvane_ipc_receive?: typeof receive }).__calyvane_ipc_receive = receive;

/**
 * Calls a command of the shell. The promise rejects with the native error
 * text (a string) when the command fails, or with an Error when the page
 * is not inside the shell.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const target = port();
  if (!target) return Promise.reject(new Error('not running inside the Calyvane shell'));
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    const message: Record<string, unknown> = { kind: 'invoke', id, cmd };
    if (args !== undefined) message.args = args;
    try {
      target.post(JSON.stringify(message));
    } catch (err) {
      pending.delete(id);
      reject(err);
    }
  });
}

export function registerHandler(fn: (event: { event: string; payload: unknown }) => void): number {
  const id = nextId++;
  handlers.set(id, fn);
  return id;
}

export function unregisterHandler(id: number): void {
  handlers.delete(id);
}
