import { afterEach, describe, expect, test, vi } from 'vitest';
import { errorText } from '../../../src/ui/bridge/errorText';
import { localizeError } from '../../../src/ui/i18n';

type Api = typeof import('../../../src/ui/bridge/settingsApi');
type Reply = { ok: true; value?: unknown } | { ok: false; error: unknown };

// The native side as the page sees it: a port whose replies come from a
// table, delivered asynchronously like the real shell's.
function installShell(answer: (cmd: string, args: unknown) => Reply) {
  const calls: { cmd: string; args: unknown }[] = [];
  const handlers = new Map<number, string>();
  const g = globalThis as Record<string, unknown>;
  const deliver = (message: unknown) =>
    setTimeout(() => (g.__calyvane_ipc_receive as (m: string) => void)(JSON.stringify(message)), 0);
  g.__CALYVANE_IPC__ = {
    post(text: string) {
      const m = JSON.parse(text);
      calls.push({ cmd: m.cmd, args: m.args });
      let reply: Reply;
      if (m.cmd === 'plugin:event|listen') {
        handlers.set(m.args.handler, m.args.event);
        reply = { ok: true, value: m.args.handler };
      } else if (m.cmd === 'plugin:event|unlisten') {
        handlers.delete(m.args.eventId);
        reply = { ok: true, value: null };
      } else reply = answer(m.cmd, m.args);
      deliver({ kind: 'reply', id: m.id, ...reply });
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const [handler, name] of handlers) if (name === event) deliver({ kind: 'event', handler, event, payload });
  };
  return { calls, handlers, emit };
}

async function load(): Promise<Api> {
  vi.resetModules();
  return import('../../../src/ui/bridge/settingsApi');
}

const tick = () => new Promise((r) => setTimeout(r, 5));

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__CALYVANE_IPC__;
});

describe('inside the shell', () => {
  const table: Record<string, Reply> = {
    get_setting: { ok: true, value: null },
    good: { ok: true, value: 42 },
    bad: { ok: false, error: '[E_IO] disk full' },
    set_setting: { ok: false, error: '[E_SETTING_KEY_NOT_ALLOWED] nope' },
  };

  test('the wrappers differ only in how a failure reaches the caller', async () => {
    const shell = installShell((cmd) => table[cmd] ?? { ok: false, error: 'unknown command' });
    const api = await load();
    expect(api.isShellRuntime).toBe(true);
    expect(await api.call('good')).toBe(42);
    expect(await api.call('bad', undefined, [])).toEqual([]);
    expect(await api.call('bad')).toBeUndefined();
    expect(await api.callOk('good')).toBe(true);
    expect(await api.callOk('bad')).toBe(false);
    expect(await api.callResult('good')).toEqual({ ok: true, value: 42 });
    expect(await api.callResult('bad', { id: 'x' })).toEqual({ ok: false, error: '[E_IO] disk full' });
    expect(await api.getSetting('scene', { speed: 1 })).toEqual({ speed: 1 }); // stored null -> fallback
    expect(await api.setSetting('secret', 1)).toBe(false);
    // camelCase argument objects go through as given; no object when there are no arguments
    expect(shell.calls.find((c) => c.cmd === 'bad' && c.args)?.args).toEqual({ id: 'x' });
    expect(shell.calls.find((c) => c.cmd === 'good')?.args).toBeUndefined();
    expect(shell.calls.find((c) => c.cmd === 'get_setting')?.args).toEqual({ key: 'scene' });
    expect(shell.calls.find((c) => c.cmd === 'set_setting')?.args).toEqual({ key: 'secret', value: 1 });
  });

  test('getSetting returns the stored value and falls back on failure', async () => {
    installShell((cmd, args) =>
      (args as { key: string }).key === 'theme' ? { ok: true, value: 'light' } : { ok: false, error: '[E_STORE_PARSE] x' },
    );
    const api = await load();
    expect(await api.getSetting('theme', 'dark')).toBe('light');
    expect(await api.getSetting('video', 'fallback')).toBe('fallback');
  });

  test('events reach the callback until unsubscribed', async () => {
    const shell = installShell(() => ({ ok: true }));
    const api = await load();
    const seen: unknown[] = [];
    const off = api.onEvent<number>('app-update:progress', (p) => seen.push(p));
    await tick();
    shell.emit('app-update:progress', 10);
    await tick();
    off();
    await tick();
    shell.emit('app-update:progress', 20);
    await tick();
    expect(seen).toEqual([10]);
    expect(shell.handlers.size).toBe(0);
  });

  test('unsubscribing before the subscription exists leaves no listener behind', async () => {
    const shell = installShell(() => ({ ok: true }));
    const api = await load();
    const seen: unknown[] = [];
    const off = api.onEvent('logs:new-entry', (p) => seen.push(p));
    off();
    off(); // twice is harmless
    await tick();
    shell.emit('logs:new-entry', { message: 'x' });
    await tick();
    expect(seen).toEqual([]);
    expect(shell.handlers.size).toBe(0);
  });

  test('a failed subscription is dropped silently', async () => {
    const g = globalThis as Record<string, unknown>;
    installShell(() => ({ ok: true }));
    const port = g.__CALYVANE_IPC__ as { post(t: string): void };
    const post = port.post;
    port.post = (text: string) => {
      const m = JSON.parse(text);
      if (m.cmd === 'plugin:event|listen') {
        setTimeout(() => (g.__calyvane_ipc_receive as (m: string) => void)(
          JSON.stringify({ kind: 'reply', id: m.id, ok: false, error: 'denied' })), 0);
      } else post(text);
    };
    const api = await load();
    const off = api.onEvent('x', () => {});
    await tick();
    expect(() => off()).not.toThrow();
  });
});

describe('in a plain browser', () => {
  test('every wrapper answers by itself', async () => {
    const api = await load();
    expect(api.isShellRuntime).toBe(false);
    expect(await api.getSetting('scene', 'fallback')).toBe('fallback');
    expect(await api.setSetting('scene', { speed: 2 })).toBe(true);
    expect(await api.getSetting('scene', 'fallback')).toEqual({ speed: 2 });
    expect(await api.setSetting('scene', null)).toBe(true);
    expect(await api.getSetting('scene', 'fallback')).toBe('fallback');
    expect(await api.call('get_all_local_videos', undefined, {})).toEqual({});
    expect(await api.callOk('mpv_pause')).toBe(true);
    expect(await api.callResult('delete_local_video', { id: 'a', deleteFromDisk: true })).toEqual({
      ok: true,
      value: undefined,
    });
    const off = api.onEvent('x', () => {});
    expect(off()).toBeUndefined();
  });
});

describe('lost, broken and stray replies', () => {
  // A shell that receives every call and answers none of them by itself.
  function silentShell() {
    const posted: { id: number; cmd: string }[] = [];
    (globalThis as Record<string, unknown>).__CALYVANE_IPC__ = {
      post: (text: string) => void posted.push(JSON.parse(text)),
    };
    const send = (raw: string) => ((globalThis as Record<string, unknown>).__calyvane_ipc_receive as (m: string) => void)(raw);
    return { posted, send };
  }

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  test('a call whose reply never comes ends in each wrapper\'s fall-back at its time limit', async () => {
    vi.useFakeTimers();
    silentShell();
    const api = await load();
    const transport = await import('../../../src/shell-api/transport');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const results = Promise.all([
      api.getSetting('scene', 'fallback'),
      api.readSetting('scene', {}),
      api.call('get_all_local_videos', undefined, []),
      api.callOk('mpv_pause'),
      api.callResult('logs_get_level'),
      api.setSetting('scene', {}),
    ]);
    expect(transport.pendingCalls()).toBe(6);
    await vi.advanceTimersByTimeAsync(transport.CALL_TIMEOUT_MS);
    const [got, read, list, ok, result, written] = await results;
    expect(got).toBe('fallback');
    expect(read.ok).toBe(false);
    expect(list).toEqual([]);
    expect(ok).toBe(false);
    expect(result).toEqual({ ok: false, error: `logs_get_level: no reply within ${transport.CALL_TIMEOUT_MS} ms` });
    expect(written).toBe(false);
    expect(transport.pendingCalls()).toBe(0);
    expect(warn).toHaveBeenCalled();
  });

  test('long work gets a longer limit than a read', async () => {
    const { callTimeoutMs, CALL_TIMEOUT_MS } = await import('../../../src/shell-api/transport');
    expect(callTimeoutMs('get_setting')).toBe(CALL_TIMEOUT_MS);
    expect(callTimeoutMs('save_local_clip')).toBeGreaterThan(CALL_TIMEOUT_MS);
    expect(callTimeoutMs('mpv_launch')).toBeGreaterThan(CALL_TIMEOUT_MS);
  });

  test('a reply that is not JSON or matches no call is logged and changes nothing', async () => {
    vi.useFakeTimers();
    const shell = silentShell();
    const api = await load();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const value = api.call('good', undefined, 'fallback');
    const id = shell.posted[0].id;
    shell.send('{"kind":"reply","id":');
    shell.send(JSON.stringify({ kind: 'reply', id: id + 1000, ok: true, value: 'stray' }));
    shell.send('null');
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
      expect.stringContaining('not JSON'),
      expect.stringContaining(`id ${id + 1000}`),
      expect.stringContaining('not an object'),
    ]);
    shell.send(JSON.stringify({ kind: 'reply', id, ok: true, value: 42 }));
    expect(await value).toBe(42);
    // A reply arriving after the limit finds no call and is only logged.
    const late = api.call('slow', undefined, 'fallback');
    const lateId = shell.posted[1].id;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await late).toBe('fallback');
    shell.send(JSON.stringify({ kind: 'reply', id: lateId, ok: true, value: 1 }));
    expect(String(warn.mock.calls.at(-1)?.[0])).toContain(`id ${lateId}`);
  });
});

test('an error reply that is not a text reaches the caller as its message, never "[object Object]"', async () => {
  const errors: Record<string, unknown> = {
    plugin: { message: 'dialog refused' },
    coded: { message: '[E_PATH_EMPTY]' },
    bare: { code: 5 },
    number: 42,
    text: '[E_IO] disk full',
  };
  installShell((cmd) => ({ ok: false, error: errors[cmd] }));
  const api = await load();
  const got: Record<string, unknown> = {};
  for (const cmd of Object.keys(errors)) got[cmd] = await api.callResult(cmd);
  expect(got).toEqual({
    plugin: { ok: false, error: 'dialog refused' },
    coded: { ok: false, error: '[E_PATH_EMPTY]' },
    bare: { ok: false, error: '{"code":5}' },
    number: { ok: false, error: '42' },
    text: { ok: false, error: '[E_IO] disk full' },
  });
});

test('an error that is not a text shows its message, never "[object Object]"', () => {
  const api = { errorText };
  expect(api.errorText({ message: 'disk gone' })).toBe('disk gone');
  expect(api.errorText({ code: 5 })).toBe('{"code":5}');
  expect(api.errorText(new Error('boom'))).toBe('boom');
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  expect(api.errorText(circular)).not.toBe('');
  expect(localizeError({ message: 'plain words' })).toBe('plain words');
  expect(localizeError({ message: '[E_UNKNOWN_CODE_X] y' })).toBe('[E_UNKNOWN_CODE_X] y');
  expect(localizeError({ message: '[E_PATH_EMPTY]' })).toBe(localizeError('[E_PATH_EMPTY]'));
  expect(localizeError('[E_PATH_EMPTY]')).not.toBe('[E_PATH_EMPTY]');
});

test('the popup mounts once: when the language settles, or after a short wait when it never does', async () => {
  const { mountWhenReady, FIRST_PAINT_WAIT_MS } = await import('../../../src/ui/app/startup');
  vi.useFakeTimers();
  try {
    let mounts = 0;
    mountWhenReady(new Promise(() => {}), () => mounts++);
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS - 1);
    expect(mounts).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(mounts).toBe(1);
    let fast = 0;
    mountWhenReady(Promise.reject(new Error('store gone')), () => fast++);
    await vi.advanceTimersByTimeAsync(0);
    expect(fast).toBe(1);
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS);
    expect(fast).toBe(1);
  } finally {
    vi.useRealTimers();
  }
});
