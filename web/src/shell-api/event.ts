// Shell events: subscribe, unsubscribe and emit to every window.
import { invoke, registerHandler, unregisterHandler } from './transport';

export type Event<T> = { event: string; payload: T };
export type UnlistenFn = () => void;

/** Subscribes to a shell event; resolves once the shell has the listener. */
export async function listen<T>(event: string, handler: (event: Event<T>) => void): Promise<UnlistenFn> {
  const id = registerHandler((e) => handler(e as Event<T>));
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (err) {
    unregisterHandler(id);
    throw err;
  }
  return () => {
    unregisterHandler(id);
    void invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  };
}

/** Sends an event to every window of the shell (this one included). */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}
