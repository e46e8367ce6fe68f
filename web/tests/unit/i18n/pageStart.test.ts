// @vitest-environment jsdom
// The page's language start through the real bridge, with the native side
// answering over the shell's message port.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

type Reply = { ok: true; value?: unknown } | { ok: false; error: string };

function installShell(answer: (cmd: string, args: { key?: string }) => Reply) {
  const calls: { cmd: string; args: { key?: string; value?: unknown } }[] = [];
  const g = globalThis as Record<string, unknown>;
  g.__CALYVANE_IPC__ = {
    post(text: string) {
      const m = JSON.parse(text);
      calls.push({ cmd: m.cmd, args: m.args ?? {} });
      const reply = m.cmd.startsWith('plugin:event|') ? { ok: true, value: 1 } : answer(m.cmd, m.args ?? {});
      setTimeout(() => (g.__calyvane_ipc_receive as (m: string) => void)(JSON.stringify({ kind: 'reply', id: m.id, ...reply })), 0);
    },
  };
  return calls;
}

async function startPage() {
  vi.resetModules();
  const i18n = await import('../../../src/ui/i18n');
  await i18n.initI18n();
  return i18n;
}

beforeEach(() => {
  localStorage.clear();
  Object.defineProperty(navigator, 'language', { value: 'en-US', configurable: true });
});

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__CALYVANE_IPC__;
});

const languageWrites = (calls: { cmd: string; args: { key?: string; value?: unknown } }[]) =>
  calls.filter((c) => c.cmd === 'set_setting' && c.args.key === 'ui_language').map((c) => c.args.value);

describe('language start inside the shell', { timeout: 30_000 }, () => {
  test('a first start writes the browser language to the store', async () => {
    const calls = installShell(() => ({ ok: true, value: null }));
    const i18n = await startPage();
    expect(i18n.getLocale()).toBe('en');
    expect(languageWrites(calls)).toEqual(['en']);
    expect(localStorage.getItem('calyvane_language')).toBe('en');
  });

  test('an unreadable store is not taken for a first start: nothing is written over it', async () => {
    const calls = installShell((cmd) =>
      cmd === 'get_setting' ? { ok: false, error: '[E_STORE_PARSE] ui_language: unreadable' } : { ok: true, value: null },
    );
    const i18n = await startPage();
    expect(i18n.getLocale()).toBe('en');
    expect(languageWrites(calls)).toEqual([]);
    expect(localStorage.getItem('calyvane_language')).toBeNull();
  });

  test('a stored choice wins and is copied to local storage', async () => {
    const calls = installShell((cmd) => (cmd === 'get_setting' ? { ok: true, value: 'zh-CN' } : { ok: true, value: null }));
    const i18n = await startPage();
    expect(i18n.getLocale()).toBe('zh-CN');
    expect(languageWrites(calls)).toEqual([]);
    expect(localStorage.getItem('calyvane_language')).toBe('zh-CN');
  });
});
