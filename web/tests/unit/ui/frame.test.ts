// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  results: new Map<string, { ok: true; value: unknown } | { ok: false; error: string }>(),
  calls: [] as { cmd: string; args?: unknown }[],
  events: new Map<string, (payload: unknown) => void>(),
  version: '1.4.2',
  theme: null as unknown,
}));

vi.mock('../../../src/ui/bridge/settingsApi', () => ({
  isShellRuntime: true,
  getSetting: vi.fn(async (_k: string, fallback: unknown) => fallback),
  setSetting: vi.fn(async () => true),
  call: vi.fn(async (cmd: string, args?: unknown, fallback?: unknown) => {
    shell.calls.push({ cmd, args });
    if (cmd === 'get_theme') return shell.theme ?? fallback;
    return fallback;
  }),
  callOk: vi.fn(async (cmd: string, args?: unknown) => {
    shell.calls.push({ cmd, args });
    return true;
  }),
  callResult: vi.fn(async (cmd: string, args?: unknown) => {
    shell.calls.push({ cmd, args });
    return shell.results.get(cmd) ?? { ok: true, value: null };
  }),
  onEvent: vi.fn((name: string, cb: (p: unknown) => void) => {
    shell.events.set(name, cb);
    return () => shell.events.delete(name);
  }),
}));

vi.mock('../../../src/shell-api', () => ({
  getVersion: vi.fn(async () => shell.version),
  openUrl: vi.fn(async () => {}),
  onDragDropEvent: vi.fn(async () => () => {}),
  DRAG_REGION_ATTRIBUTE: 'data-calyvane-drag-region',
  emit: vi.fn(async () => {}),
}));

import { handleDroppedPaths } from '../../../src/ui/app/dropTarget';
import { chooseSection } from '../../../src/ui/app/App';
import { toasts, dismissToast } from '../../../src/ui/design/components';
import { extensionOf } from '../../../src/ui/services/localLibrary';
import { checkForUpdate, installUpdate, type UpdaterState } from '../../../src/ui/services/updater';
import { initTheme, setTheme, theme } from '../../../src/ui/services/theme';
import { uiMode } from '../../../src/ui/state/uiStore';

beforeEach(() => {
  shell.results.clear();
  shell.calls.length = 0;
  shell.events.clear();
  shell.theme = null;
  for (const item of toasts()) dismissToast(item.id);
});

const commands = () => shell.calls.map((c) => c.cmd);

describe('drop target', () => {
  test.each([
    ['clip.MP4', 'mp4'],
    ['C:\\Videos\\a.b\\movie.webm', 'webm'],
    ['/home/u/notes.txt', 'txt'],
    ['/home/u/no-extension', ''],
  ])('extension of %s is "%s"', (path, ext) => expect(extensionOf(path)).toBe(ext));

  test('a ".txt" is ignored without a call or a message', async () => {
    expect(await handleDroppedPaths(['/home/u/notes.txt'])).toBe(0);
    expect(shell.calls).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  test('two videos are added in order and toast twice; a failure toasts the localized error', async () => {
    expect(await handleDroppedPaths(['/v/a.mkv', '/v/readme.txt', '/v/b.GIF'])).toBe(2);
    expect(shell.calls).toEqual([
      { cmd: 'add_local_file', args: { filePath: '/v/a.mkv' } },
      { cmd: 'add_local_file', args: { filePath: '/v/b.GIF' } },
    ]);
    expect(toasts().map((x) => [x.kind, x.text])).toEqual([
      ['ok', 'Видео добавлено'],
      ['ok', 'Видео добавлено'],
    ]);

    shell.results.set('add_local_file', { ok: false, error: '[E_FILE_NOT_FOUND] /v/c.mp4' });
    expect(await handleDroppedPaths(['/v/c.mp4'])).toBe(0);
    const last = toasts().at(-1)!;
    expect(last.kind).toBe('err');
    expect(last.text).toContain('Файл не найден (/v/c.mp4)');
  });
});

describe('section choice', () => {
  test('only the space row asks for an application mode', async () => {
    for (const id of ['video', 'local', 'catalog', 'saveclip', 'gif', 'appsettings', 'logs'] as const) {
      chooseSection(id);
      expect(uiMode()).toBe(id);
    }
    expect(commands()).toEqual([]);
    chooseSection('space');
    await Promise.resolve();
    expect(uiMode()).toBe('space');
    expect(shell.calls).toEqual([{ cmd: 'set_app_mode', args: { mode: 'space' } }]);
  });
});

describe('update check', () => {
  test('nothing newer shows the running version', async () => {
    shell.results.set('check_app_update', { ok: true, value: null });
    expect(await checkForUpdate()).toEqual({ kind: 'none', version: '1.4.2' });
  });

  test('a found update carries its version and notes', async () => {
    shell.results.set('check_app_update', { ok: true, value: { version: '2.0.0', notes: 'Faster' } });
    expect(await checkForUpdate()).toEqual({ kind: 'available', version: '2.0.0', notes: 'Faster' });
  });

  test('a failed check is an error with the text of an error object', async () => {
    shell.results.set('check_app_update', { ok: false, error: 'offline' });
    expect(await checkForUpdate()).toEqual({ kind: 'error', message: 'Error: offline' });
  });

  test('install: unknown size first, then the progress, or an error when it cannot start', async () => {
    const states: UpdaterState[] = [];
    shell.results.set('install_app_update', { ok: false, error: 'busy' });
    const done = installUpdate((s) => states.push(s));
    shell.events.get('app-update:progress')!(41.6);
    shell.events.get('app-update:progress')!(null);
    await done;
    expect(states).toEqual([
      { kind: 'downloading', percent: null },
      { kind: 'downloading', percent: 41.6 },
      { kind: 'downloading', percent: null },
      { kind: 'error', message: 'Error: busy' },
    ]);
  });
});

describe('theme', () => {
  const stored = new Map<string, string>();
  beforeEach(() => {
    stored.clear();
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    });
  });

  test('the stored theme applies at once and the native one wins when it differs', async () => {
    stored.set('calyvane-theme', 'light');
    shell.theme = 'dark';
    const reconciled = initTheme();
    expect(theme()).toBe('light');
    await reconciled;
    expect(theme()).toBe('dark');
    expect(stored.get('calyvane-theme')).toBe('dark');
  });

  test('an invalid native answer is ignored; setTheme stores and tells the native side', async () => {
    stored.set('calyvane-theme', 'sepia');
    shell.theme = 'blue';
    await initTheme();
    expect(theme()).toBe('dark');
    setTheme('light');
    expect(theme()).toBe('light');
    expect(stored.get('calyvane-theme')).toBe('light');
    expect(shell.calls.at(-1)).toEqual({ cmd: 'set_theme', args: { theme: 'light' } });
  });
});
