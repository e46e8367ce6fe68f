// The page's leveled logger. The wallpaper page has no console: lines go to
// the host log as "__calyvane:log:" messages, and nowhere outside the host.
import { inHost, post } from './transport';

export type Level = 'debug' | 'info' | 'warn' | 'error';

function dataText(data: unknown): string {
  if (data === undefined || data === null) return '';
  try {
    const j = JSON.stringify(data);
    return j === undefined ? ' [unserializable data]' : ' ' + j;
  } catch {
    return ' [unserializable data]';
  }
}

export function log(level: Level, module: string | undefined, message: string, data?: unknown): void {
  try {
    if (!inHost()) return;
    post(`__calyvane:log:[${level}] ${module || 'RENDERER'}: ${message}${dataText(data)}`);
  } catch {
    /* a log call never throws */
  }
}

export interface ChildLogger {
  debug(message: string, data?: unknown): void;
  info(message: string, data?: unknown): void;
  warn(message: string, data?: unknown): void;
  error(message: string, data?: unknown): void;
}

/** Posts a line that already carries its own prefix (the engines' "[lite] ..."). */
export function line(text: string): void {
  try {
    if (!inHost()) return;
    post('__calyvane:log:' + text);
  } catch {
    /* a log call never throws */
  }
}

export const logger = {
  log,
  line,
  debug: (module: string, message: string, data?: unknown) => log('debug', module, message, data),
  info: (module: string, message: string, data?: unknown) => log('info', module, message, data),
  warn: (module: string, message: string, data?: unknown) => log('warn', module, message, data),
  error: (module: string, message: string, data?: unknown) => log('error', module, message, data),
  child(module: string): ChildLogger {
    return {
      debug: (m, d) => log('debug', module, m, d),
      info: (m, d) => log('info', module, m, d),
      warn: (m, d) => log('warn', module, m, d),
      error: (m, d) => log('error', module, m, d),
    };
  },
};

/** Publishes the logger as `window.logger`; the page entry calls it at boot. */
export function publishLogger(w: unknown = typeof window !== 'undefined' ? window : undefined): void {
  if (w && typeof w === 'object') (w as { logger?: typeof logger }).logger = logger;
}

publishLogger();
