import { describe, expect, test, vi } from 'vitest';
import {
  MAX_VISIBLE_ENTRIES,
  filterArgument,
  formatForCopy,
  matchesFilter,
  mergeLive,
  newestFirst,
  type LogEntry,
} from '../../../src/ui/services/logs';

const entry = (level: string, message = 'm', module = 'core', i = 0): LogEntry => ({
  timestamp: `2026-12-12T10:00:${String(i % 60).padStart(2, '0')}Z`,
  level,
  module,
  message,
});

describe('matchesFilter', () => {
  test.each([
    // [entry level, filter level, shown]
    ['error', 'WARN', true],
    ['warn', 'WARN', true],
    ['info', 'WARN', false],
    ['debug', 'INFO', false],
    ['TRACE', 'DEBUG', false],
    ['trace', '', true],
    ['whatever', 'ERROR', false],
    ['info', 'bogus', true], // an unknown filter level filters nothing
  ])('level %s under filter %s → %s', (level, filterLevel, shown) => {
    expect(matchesFilter(entry(level), { level: filterLevel })).toBe(shown);
  });

  test('module must match exactly; search looks in message and module, case-blind', () => {
    const e = entry('info', 'Host Attached to monitor', 'wallpaper');
    expect(matchesFilter(e, { module: 'wallpaper' })).toBe(true);
    expect(matchesFilter(e, { module: 'wall' })).toBe(false);
    expect(matchesFilter(e, { search: 'ATTACHED' })).toBe(true);
    expect(matchesFilter(e, { search: 'paper' })).toBe(true);
    expect(matchesFilter(e, { search: 'mpv' })).toBe(false);
  });

  test('the sent filter leaves empty parts out and never carries a limit', () => {
    expect(filterArgument({ level: '', module: 'mpv', search: '' })).toEqual({ module: 'mpv' });
    expect(filterArgument({})).toEqual({});
  });
});

describe('the shown list', () => {
  const many = (n: number, from = 0) => Array.from({ length: n }, (_, i) => entry('info', `e${from + i}`, 'core', from + i));

  test('an answer longer than the cap shows its newest 500, newest first', () => {
    const shown = newestFirst(many(620));
    expect(shown).toHaveLength(MAX_VISIBLE_ENTRIES);
    expect(shown[0].message).toBe('e619');
    expect(shown.at(-1)!.message).toBe('e120');
  });

  test('20 live entries on 495 shown leave exactly 500, newest first', () => {
    const shown = newestFirst(many(495));
    const merged = mergeLive(shown, many(20, 495), {});
    expect(merged).toHaveLength(500);
    expect(merged[0].message).toBe('e514');
    expect(merged[19].message).toBe('e495');
    expect(merged[20].message).toBe('e494');
  });

  test('live entries pass the current filter before they are shown', () => {
    const batch = [entry('info', 'a'), entry('error', 'b'), entry('trace', 'c'), entry('warn', 'd')];
    expect(mergeLive([], batch, { level: 'WARN' }).map((e) => e.message)).toEqual(['d', 'b']);
  });
});

test('copy format: oldest first, data as JSON after a blank', () => {
  const text = formatForCopy([
    { timestamp: 't1', level: 'info', module: 'startup', message: 'up' },
    { timestamp: 't2', level: 'error', module: 'mpv', message: 'down', data: { code: 1 } },
  ]);
  expect(text).toBe('[t1][info][startup] up\n[t2][error][mpv] down {"code":1}');
});

describe('live feed subscription', () => {
  test('a single entry and a list both arrive as a batch', async () => {
    vi.resetModules();
    let deliver: ((p: unknown) => void) | undefined;
    vi.doMock('../../../src/ui/bridge/settingsApi', () => ({
      isShellRuntime: true,
      call: vi.fn(),
      callResult: vi.fn(),
      onEvent: vi.fn((_name: string, cb: (p: unknown) => void) => {
        deliver = cb;
        return () => {};
      }),
    }));
    const logs = await import('../../../src/ui/services/logs');
    const batches: LogEntry[][] = [];
    logs.onLogEntries((b) => batches.push(b));
    deliver!(entry('info', 'one'));
    deliver!([entry('info', 'two'), entry('warn', 'three')]);
    deliver!(null);
    expect(batches.map((b) => b.map((e) => e.message))).toEqual([['one'], ['two', 'three']]);
    vi.doUnmock('../../../src/ui/bridge/settingsApi');
  });
});
