import { beforeEach, describe, expect, test, vi } from 'vitest';

const native = vi.hoisted(() => ({
  calls: [] as { cmd: string; args?: Record<string, unknown> }[],
  listeners: new Map<string, ((payload: unknown) => void)[]>(),
  answer: { ok: true, value: null } as { ok: true; value: unknown } | { ok: false; error: string },
}));

vi.mock('../../../src/ui/bridge/settingsApi', () => ({
  isShellRuntime: true,
  call: vi.fn(async (cmd: string, args?: Record<string, unknown>, fallback?: unknown) => {
    native.calls.push({ cmd, args });
    return cmd === 'cancel_local_download' ? true : fallback;
  }),
  callOk: vi.fn(async () => true),
  callResult: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    native.calls.push({ cmd, args });
    return native.answer;
  }),
  onEvent: vi.fn((name: string, cb: (payload: unknown) => void) => {
    native.listeners.set(name, [...(native.listeners.get(name) ?? []), cb]);
    return () => {};
  }),
}));

import {
  bigGifWarning,
  cancelLocalDownload,
  createDownloadQueue,
  formatMb,
  hdHintNeeded,
  isValidRange,
  isYouTubeUrl,
  nextClipRowId,
  phaseOf,
  saveClip,
  saveClipGif,
  secondsToTime,
  timeToSeconds,
  toBackendTime,
  wireCatalogQueue,
} from '../../../src/ui/services/downloads';
import { createProgressGate } from '../../../src/ui/panels/progressGate';

const emit = (name: string, payload: unknown) => native.listeners.get(name)?.forEach((cb) => cb(payload));

beforeEach(() => {
  native.calls.length = 0;
  native.answer = { ok: true, value: null };
});

describe('times', () => {
  test.each([
    ['', 0],
    ['  ', 0],
    ['90', 90],
    ['1:30', 90],
    ['01:02:03', 3723],
    ['0:07.5', 7.5],
    ['1:x0', 0],
    ['1::2', 0],
    ['abc', 0],
    ['-5', -5],
  ])('timeToSeconds(%j) = %d', (text, seconds) => {
    expect(timeToSeconds(text)).toBe(seconds);
  });

  test.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [90, '1:30'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3723, '1:02:03'],
    [-4, '0:00'],
    [Number.NaN, '0:00'],
  ])('secondsToTime(%d) = %s', (seconds, text) => {
    expect(secondsToTime(seconds)).toBe(text);
  });

  test('the native side always gets M:SS or H:MM:SS', () => {
    expect(toBackendTime('75')).toBe('1:15');
    expect(toBackendTime('1:02:03.9')).toBe('1:02:03');
    expect(toBackendTime('bad')).toBe('0:00');
  });

  test('1:30 and 90 are the same instant, so that range is empty', () => {
    expect(isValidRange(timeToSeconds('1:30'), timeToSeconds('90'))).toBe(false);
    expect(isValidRange(0, 0.5)).toBe(true);
    expect(isValidRange(-1, 5)).toBe(false);
    expect(isValidRange(0, Number.POSITIVE_INFINITY)).toBe(false);
  });
});

describe('estimates and hints', () => {
  const tr = (k: string) => k.split('.').pop()!;
  test('sizes in MB, then GB from 1024', () => {
    expect(formatMb(0, tr)).toBe('');
    expect(formatMb(299.6, tr)).toBe('300 unit_mb');
    expect(formatMb(1536, tr)).toBe('1.5 unit_gb');
  });

  test.each([
    [240, 480, 15, { key: 'v2.dl.gif_big', vars: { mb: 50 } }], // 360 MB
    [20, 480, 10, null], // 20 MB
    [301, 320, 5, { key: 'v2.dl.gif_long', vars: { dur: '5:01' } }],
    [300, 480, 10, { key: 'v2.dl.gif_big', vars: { mb: 50 } }], // exactly 300 s is not "long"
    [50, 480, 10, null], // exactly 50 MB is not "big"
  ])('bigGifWarning(%d s, %d px, %d fps)', (seconds, width, fps, expected) => {
    expect(bigGifWarning(seconds, width, fps)).toEqual(expected);
  });

  test('the downgrade hint wants a high quality, YouTube and a height of at most 1080', () => {
    const yt = isYouTubeUrl('https://www.youtube.com/watch?v=abcdefghijk');
    expect(yt).toBe(true);
    expect(hdHintNeeded('2160', yt, 1080)).toBe(true);
    expect(hdHintNeeded('4K', yt, 720)).toBe(true);
    expect(hdHintNeeded('2160', isYouTubeUrl('https://rutube.ru/video/abc/'), 1080)).toBe(false);
    expect(hdHintNeeded('2160', yt, 2160)).toBe(false);
    expect(hdHintNeeded('2160', yt, 0)).toBe(false);
    expect(hdHintNeeded('1080', yt, 720)).toBe(false);
    expect(isYouTubeUrl('https://youtu.be/abcdefghijk')).toBe(true);
    expect(isYouTubeUrl('https://www.youtube-nocookie.com/embed/x')).toBe(true);
    expect(isYouTubeUrl('https://notyoutube.com/watch?v=x')).toBe(false);
  });

  test('a row shows the remaining time when the event has one', () => {
    expect(phaseOf({ progress: 5, phase: 'downloading', eta: '0:42' })).toBe('0:42');
    expect(phaseOf({ progress: 5, phase: 'encoding' })).toBe('encoding');
  });
});

describe('progress gate', () => {
  test('binds to the first unclaimed id, refuses ids other gates hold, lets id-less events through', () => {
    const a = createProgressGate();
    const b = createProgressGate();
    expect(a.accepts('v1')).toBe(true);
    expect(b.accepts('v1')).toBe(false);
    expect(b.accepts('v2')).toBe(true);
    expect(a.accepts('v2')).toBe(false);
    expect(a.accepts(undefined)).toBe(true);
    expect(a.accepts('v1')).toBe(true);
    a.release();
    b.release();
    const c = createProgressGate();
    expect(c.accepts('v1')).toBe(true);
    c.release();
  });
});

describe('queue', () => {
  test('rows: add replaces the same id, update needs a row, order is running, complete, failed', () => {
    const q = createDownloadQueue(() => {});
    q.add({ id: 'a', title: 'A' });
    q.add({ id: 'b', title: 'B', progress: 30 });
    q.add({ id: 'c', title: 'C' });
    q.update('zz', { progress: 5 });
    expect(q.rows().map((r) => r.id)).toEqual(['a', 'b', 'c']);
    q.complete('a', { error: 'boom' });
    q.update('b', { progress: 60 });
    q.complete('b', { video: { id: 'v' } });
    expect(q.ordered().map((r) => [r.id, r.status, r.progress])).toEqual([
      ['c', 'downloading', 0],
      ['b', 'complete', 100],
      ['a', 'error', 0],
    ]);
    q.add({ id: 'a', title: 'A again' });
    expect(q.rows()[0]).toMatchObject({ id: 'a', status: 'downloading', title: 'A again' });
    q.complete('a', { video: { id: 'w' } });
    q.clearFinished();
    expect(q.rows().map((r) => r.id)).toEqual(['c']);
  });

  test('six finished rows keep the five newest finished ones', () => {
    const q = createDownloadQueue(() => {});
    for (const id of ['1', '2', '3', '4', '5', '6', 'run']) q.add({ id, title: id });
    for (const id of ['4', '1', '2', '3', '5', '6']) q.complete(id, { video: { id } });
    expect(q.rows().map((r) => r.id)).toEqual(['1', '2', '3', '5', '6', 'run']);
  });

  test('removing a running clip row cancels its job; a finished one does not', () => {
    const cancelled: string[] = [];
    const q = createDownloadQueue((id) => cancelled.push(id));
    q.add({ id: 'run', title: 'r' });
    q.add({ id: 'done', title: 'd' });
    q.complete('done', { video: { id: 'v' } });
    q.remove('run');
    q.remove('done');
    expect(cancelled).toEqual(['run']);
    expect(q.rows()).toEqual([]);
    // A late answer for a removed row changes nothing.
    q.complete('run', { error: 'cancelled' });
    expect(q.rows()).toEqual([]);
  });

  test('catalog rows: a dismissed download stays away until it completes; then a new one shows again', () => {
    const cancelled: string[] = [];
    const q = createDownloadQueue((id) => cancelled.push(id));
    q.catalogProgress({ source: 'motionbgs', id: '7', progress: 10 }, 'Catalog wallpaper');
    expect(q.rows()).toMatchObject([{ id: 'catalog_motionbgs_7', title: 'Catalog wallpaper', isCatalog: true, progress: 10 }]);
    q.remove('catalog_motionbgs_7');
    expect(cancelled).toEqual([]);
    q.catalogProgress({ source: 'motionbgs', id: '7', progress: 40 }, 'x');
    expect(q.rows()).toEqual([]);
    q.catalogComplete({ source: 'motionbgs', catalogId: '7', video: { id: 'v' } });
    q.catalogProgress({ source: 'motionbgs', id: '7', title: 'Aurora', progress: 1 }, 'x');
    expect(q.rows()).toMatchObject([{ title: 'Aurora', progress: 1 }]);
    q.catalogComplete({ source: 'motionbgs', catalogId: '7', error: '[E_HTTP] 404' });
    expect(q.rows()).toMatchObject([{ status: 'error', error: '[E_HTTP] 404', progress: 1 }]);
  });

  test('the catalog events are wired once for the page', () => {
    const q = createDownloadQueue(() => {});
    wireCatalogQueue(() => 'Fallback', q);
    wireCatalogQueue(() => 'Fallback', q);
    expect(native.listeners.get('catalog:download-progress')).toHaveLength(1);
    emit('catalog:download-progress', { source: 's', id: '1', progress: 50 });
    emit('catalog:download-complete', { source: 's', catalogId: '1', video: { id: 'v' } });
    expect(q.rows()).toMatchObject([{ id: 'catalog_s_1', title: 'Fallback', status: 'complete', progress: 100 }]);
  });

  test('clip row ids: the parsed input and a page-wide counter', () => {
    const a = nextClipRowId('abcdefghijk');
    const b = nextClipRowId('abcdefghijk');
    expect(a).toMatch(/^abcdefghijk#\d+$/);
    expect(a).not.toBe(b);
  });
});

describe('commands', () => {
  test('saves send their arguments; an error or an empty answer is a failure', async () => {
    native.answer = { ok: true, value: { id: 'v1', height: 720 } };
    expect(await saveClip('https://y/1', '0:10', '0:20', 'T', '1080', 'id#1')).toEqual({ ok: true, video: { id: 'v1', height: 720 } });
    native.answer = { ok: false, error: '[E_TIME_START_AFTER_END]' };
    expect(await saveClipGif('/v/a.mp4', '0:10', '0:05', 'T', 480, 10)).toEqual({ ok: false, error: '[E_TIME_START_AFTER_END]' });
    native.answer = { ok: true, value: null };
    expect((await saveClip('u', '0:00', '0:01', 'T', '720')).ok).toBe(false);
    expect(native.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['save_local_clip', { url: 'https://y/1', startTime: '0:10', endTime: '0:20', title: 'T', quality: '1080', downloadId: 'id#1' }],
      ['save_local_clip_gif', { url: '/v/a.mp4', startTime: '0:10', endTime: '0:05', title: 'T', width: 480, fps: 10, downloadId: undefined }],
      ['save_local_clip', { url: 'u', startTime: '0:00', endTime: '0:01', title: 'T', quality: '720', downloadId: undefined }],
    ]);
    expect(await cancelLocalDownload('id#1')).toBe(true);
  });
});
