// A settings store standing in for the bridge: records every write and can
// be told to fail the writes of a key.
import { vi } from 'vitest';

export type FakeStore = {
  values: Map<string, unknown>;
  writes: { key: string; value: unknown }[];
  failing: Set<string>;
  /** Keys whose reads fail (an unreadable store, a lost reply). */
  unreadable?: Set<string>;
};

export function createFakeStore(): FakeStore {
  return { values: new Map(), writes: [], failing: new Set() };
}

export function bridgeMockOf(store: FakeStore) {
  return {
    isShellRuntime: true,
    getSetting: vi.fn(async (key: string, fallback: unknown) => {
      if (store.unreadable?.has(key)) return fallback;
      const v = store.values.get(key);
      return v === undefined || v === null ? fallback : structuredClone(v);
    }),
    readSetting: vi.fn(async (key: string, fallback: unknown) => {
      if (store.unreadable?.has(key)) return { ok: false, error: '[E_STORE_PARSE] ' + key };
      const v = store.values.get(key);
      return { ok: true, value: v === undefined || v === null ? fallback : structuredClone(v) };
    }),
    setSetting: vi.fn(async (key: string, value: unknown) => {
      store.writes.push({ key, value: structuredClone(value) });
      if (store.failing.has(key)) return false;
      store.values.set(key, structuredClone(value));
      return true;
    }),
    call: vi.fn(async (_cmd: string, _args?: unknown, fallback?: unknown) => fallback),
    callOk: vi.fn(async () => true),
    callResult: vi.fn(async () => ({ ok: true, value: null })),
    onEvent: vi.fn(() => () => {}),
    errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  };
}
