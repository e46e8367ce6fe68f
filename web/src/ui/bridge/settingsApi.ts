// The settings page's one way to the native side. Outside the shell (a
// plain browser, for design work) every wrapper answers by itself so the
// page stays fully interactive.
import { invoke, isShell, listen } from '../../shell-api';
import { errorText } from './errorText';

export { errorText };

export const isShellRuntime: boolean = isShell();

export type CallResult<T> = { ok: true; value: T } | { ok: false; error: string };
export type Unsubscribe = () => void;

const memoryStore = new Map<string, unknown>();

export async function getSetting<T>(key: string, fallback: T): Promise<T> {
  if (!isShellRuntime) {
    const value = memoryStore.get(key);
    return value === undefined || value === null ? fallback : (value as T);
  }
  try {
    const value = await invoke<T | null | undefined>('get_setting', { key });
    return value === undefined || value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

export type SettingRead<T> = { ok: true; value: T } | { ok: false; error: string };

/**
 * Reads a store key and tells a failed read apart from "nothing stored":
 * a null or absent value is {ok: true, value: fallback}; a read that failed
 * (an unreadable store, no reply) is {ok: false}. Callers that write back
 * what they read must not write after a failed read.
 */
export async function readSetting<T>(key: string, fallback: T): Promise<SettingRead<T>> {
  if (!isShellRuntime) return { ok: true, value: await getSetting(key, fallback) };
  try {
    const value = await invoke<T | null | undefined>('get_setting', { key });
    return { ok: true, value: value === undefined || value === null ? fallback : value };
  } catch (err) {
    return { ok: false, error: errorText(err) };
  }
}

export async function setSetting(key: string, value: unknown): Promise<boolean> {
  if (!isShellRuntime) {
    memoryStore.set(key, value);
    return true;
  }
  try {
    await invoke('set_setting', { key, value });
    return true;
  } catch {
    return false;
  }
}

export async function call<T>(command: string, args?: Record<string, unknown>, fallback?: T): Promise<T> {
  if (!isShellRuntime) return fallback as T;
  try {
    return await invoke<T>(command, args);
  } catch {
    return fallback as T;
  }
}

export async function callOk(command: string, args?: Record<string, unknown>): Promise<boolean> {
  if (!isShellRuntime) return true;
  try {
    await invoke(command, args);
    return true;
  } catch {
    return false;
  }
}

export async function callResult<T>(command: string, args?: Record<string, unknown>): Promise<CallResult<T>> {
  if (!isShellRuntime) return { ok: true, value: undefined as T };
  try {
    return { ok: true, value: await invoke<T>(command, args) };
  } catch (err) {
    return { ok: false, error: errorText(err) };
  }
}

/**
 * Subscribes to a shell event. The returned function may be called at any
 * time, even before the shell has confirmed the subscription: the listener
 * is then removed as soon as it exists.
 */
export function onEvent<T>(name: string, callback: (payload: T) => void): Unsubscribe {
  if (!isShellRuntime) return () => {};
  let cancelled = false;
  let unlisten: (() => void) | undefined;
  listen<T>(name, (e) => {
    if (!cancelled) callback(e.payload);
  }).then(
    (fn) => {
      if (cancelled) fn();
      else unlisten = fn;
    },
    () => {},
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (unlisten) {
      unlisten();
      unlisten = undefined;
    }
  };
}
