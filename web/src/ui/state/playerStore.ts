// The page's model of playback. The external player sends no events, so the
// page keeps what it believes is playing and corrects it with a poll once a
// second; every panel that starts a video goes through here.
import { createSignal } from 'solid-js';
import { onEvent } from '../bridge/settingsApi';
import { convertFileSrc } from '../../shell-api';
import { playStream } from '../services/catalog';
import { setLastLocalVideo, type LocalEntry } from '../services/localLibrary';
import {
  type AppModeName,
  type Channel,
  getAppMode,
  getLastVideo,
  getVideoSettings,
  loadVideo,
  patchVideoSettings,
  pause as sendPause,
  readPlayback,
  resume as sendResume,
  seek as sendSeek,
  setAppMode as sendAppMode,
  setLastVideo,
  setLoop as sendLoop,
  setMute as sendMute,
  setVolume as sendVolume,
} from '../services/player';
import { type NavState, navNextIndex, navPrevIndex, navState } from '../services/playlists';
import type { SearchItem } from '../services/search';
import { secondsToIsoDuration, toLoadableUrl } from '../services/videoMeta';

export type AppMode = AppModeName;
export type PlaybackState = 'ready' | 'loading' | 'playing' | 'paused' | 'stalled' | 'error';

export type LastVideoInfo = {
  id?: string;
  videoId: string;
  url: string;
  title: string;
  thumbnail: string;
  channelTitle?: string;
  duration?: string | number | null;
};

export type NavContext = {
  context: 'search' | 'playlist' | null;
  index: number;
  total: number;
  list: SearchItem[];
  localList: LocalEntry[];
  kind: 'video' | 'local';
  catalog?: { source: string; id: string };
};

export const SPINNER_DELAY_MS = 300;
export const STALL_TIMEOUT_MS = 10_000;
export const SEEK_GUARD_MS = 1500;
export const POLL_MS = 1000;
export const VOLUME_DEBOUNCE_MS = 120;

const emptyNav = (kind: NavContext['kind'] = 'video'): NavContext => ({ context: null, index: 0, total: 0, list: [], localList: [], kind });

const [appMode, setAppModeRaw] = createSignal<AppMode>('space');
const [current, setCurrent] = createSignal<LastVideoInfo | null>(null);
const [playback, setPlaybackRaw] = createSignal<PlaybackState>('ready');
// Every change of the mode or the state may start or stop the poll.
const setAppModeSignal = (mode: AppMode) => {
  setAppModeRaw(mode);
  armPoll();
};
const setPlaybackSignal = (state: PlaybackState) => {
  setPlaybackRaw(state);
  armPoll();
};
const [showSpinner, setShowSpinner] = createSignal(false);
const [muted, setMuted] = createSignal(false);
const [volume, setVolumeSignal] = createSignal(100);
const [loop, setLoopSignal] = createSignal(true);
const [autoAdvance, setAutoAdvanceSignal] = createSignal(false);
const [position, setPosition] = createSignal<number | null>(null);
const [duration, setDuration] = createSignal<number | null>(null);
const [navContext, setNavContext] = createSignal<NavContext>(emptyNav());

// Cheap enough to derive on every read, and reactive wherever it is read.
const nav = (): NavState => navState(navContext());

export { appMode, volume };

/** Read access for the panels and the footer. */
export const playerStore = {
  appMode,
  current,
  playback,
  showSpinner,
  muted,
  volume,
  loop,
  autoAdvance,
  position,
  duration,
  navContext,
  nav,
};

let spinnerTimer: ReturnType<typeof setTimeout> | undefined;
let stallTimer: ReturnType<typeof setTimeout> | undefined;
let volumeTimer: ReturnType<typeof setTimeout> | undefined;
let pendingVolume: number | null = null;
// The stored volume arrives a moment after start; a move the user made
// meanwhile wins over it.
let volumeTouched = false;
let autoPausedByFs = false;
let lastSeekAt = Number.NEGATIVE_INFINITY;
// Bumped by every load, so a poll whose read raced a load drops its answer.
let loadGeneration = 0;
let started = false;
let pollTimer: ReturnType<typeof setInterval> | undefined;

const monotonic = () => performance.now();

function clearPlaybackTimers(): void {
  if (spinnerTimer !== undefined) clearTimeout(spinnerTimer);
  if (stallTimer !== undefined) clearTimeout(stallTimer);
  spinnerTimer = stallTimer = undefined;
  setShowSpinner(false);
}

/** Sets the state; a load shows the spinner after 300 ms and counts as stalled after 10 s. */
export function setPlayback(state: PlaybackState): void {
  clearPlaybackTimers();
  setPlaybackSignal(state);
  if (state !== 'loading') return;
  spinnerTimer = setTimeout(() => {
    spinnerTimer = undefined;
    setShowSpinner(true);
  }, SPINNER_DELAY_MS);
  stallTimer = setTimeout(() => {
    stallTimer = undefined;
    if (playback() === 'loading') setPlayback('stalled');
  }, STALL_TIMEOUT_MS);
}

/** Once per page; later calls do nothing. */
export function initPlayerStore(): void {
  if (started) return;
  started = true;
  void getAppMode().then((mode) => {
    if (typeof mode === 'string') setAppModeSignal(mode);
  });
  void getLastVideo().then((video) => {
    if (video && typeof video === 'object' && current() === null) setCurrent(fromNativeVideo(video));
  });
  void getVideoSettings().then((settings) => {
    if (!settings || typeof settings !== 'object') return;
    if (typeof settings.loopEnabled === 'boolean') setLoopSignal(settings.loopEnabled);
    if (typeof settings.autoAdvance === 'boolean') setAutoAdvanceSignal(settings.autoAdvance);
    const v = settings.volume;
    if (!volumeTouched && typeof v === 'number' && Number.isFinite(v)) setVolumeSignal(Math.min(100, Math.max(0, v)));
  });
  armPoll();
  onEvent('enter-fullscreen-external', onFullscreenEnter);
  onEvent('leave-fullscreen-external', onFullscreenLeave);
}

function fromNativeVideo(v: { id?: string; videoId?: string; url?: string; title?: string; thumbnail?: string; channelTitle?: string; duration?: unknown }): LastVideoInfo {
  const videoId = typeof v.videoId === 'string' && v.videoId ? v.videoId : typeof v.id === 'string' ? v.id : '';
  return {
    id: typeof v.id === 'string' ? v.id : undefined,
    videoId,
    url: typeof v.url === 'string' ? v.url : '',
    title: typeof v.title === 'string' ? v.title : '',
    thumbnail: typeof v.thumbnail === 'string' ? v.thumbnail : '',
    channelTitle: typeof v.channelTitle === 'string' ? v.channelTitle : undefined,
    duration: typeof v.duration === 'string' || typeof v.duration === 'number' ? v.duration : null,
  };
}

/** Shows the new mode at once and puts the old one back when the switch fails. */
export async function switchAppMode(mode: AppMode): Promise<boolean> {
  const previous = appMode();
  setAppModeSignal(mode);
  const ok = await sendAppMode(mode);
  if (!ok) {
    setAppModeSignal(previous);
    console.warn('[playerstore] set_app_mode failed; reverting appMode to', previous);
  }
  return ok;
}

const channelOf = (mode: AppMode): Channel => (mode === 'local' || mode === 'gif' ? 'local' : 'video');
const skipPoll = () => appMode() === 'space' || ['loading', 'stalled', 'error'].includes(playback());

// The poll runs only while it has something to read: a tick that would skip
// anyway still wakes the page's process every second, which in the wallpaper
// mode (the usual case, with the popup hidden in the tray) is most of what
// the idle application costs. It starts again, on the same period, as soon as
// a video is loaded or the mode changes.
function armPoll(): void {
  if (!started) return;
  if (skipPoll()) {
    if (pollTimer !== undefined) clearInterval(pollTimer);
    pollTimer = undefined;
  } else if (pollTimer === undefined) {
    pollTimer = setInterval(() => void pollTick(), POLL_MS);
  }
}

/** One poll of the player; exported for the tests, run every second by the store. */
export async function pollTick(): Promise<void> {
  if (skipPoll()) return;
  const generation = loadGeneration;
  const read = await readPlayback();
  if (!read || skipPoll() || generation !== loadGeneration) return;
  const finished = !read.running || read.ended === true;
  if (finished) {
    setPosition(null);
    setDuration(null);
    const ctx = navContext();
    let next = navNextIndex(ctx);
    // A live wallpaper never ends on a frozen frame: a playlist wraps.
    if (next === null && ctx.context === 'playlist' && ctx.total > 0) next = 0;
    if (playback() === 'playing' && autoAdvance() && ctx.context === 'playlist' && next !== null) {
      void playIndex(next);
      return;
    }
    if (playback() !== 'ready') setPlayback('ready');
    return;
  }
  setDuration(typeof read.duration === 'number' ? read.duration : null);
  if (monotonic() - lastSeekAt >= SEEK_GUARD_MS) setPosition(typeof read.position === 'number' ? read.position : null);
  setPlaybackSignal(read.paused ? 'paused' : 'playing');
}

function onFullscreenEnter(): void {
  if (playback() !== 'playing') return;
  autoPausedByFs = true;
  setPlaybackSignal('paused');
}

function onFullscreenLeave(): void {
  if (!autoPausedByFs) return;
  autoPausedByFs = false;
  setPlaybackSignal('playing');
}

/** A fresh launch loops; a playlist with auto-advance must be able to end. */
async function applyAutoAdvanceLoop(): Promise<void> {
  if (autoAdvance() && navContext().context === 'playlist') await sendLoop(false);
}

export type PlayContext = { context: 'search' | 'playlist'; list: SearchItem[]; index: number };

/** Plays an online item; a failed load puts the previous video back in the footer. */
export async function loadItem(item: SearchItem, context?: PlayContext): Promise<boolean> {
  const previous = current();
  const previousNav = navContext();
  loadGeneration++;
  autoPausedByFs = false;
  const url = toLoadableUrl(item.videoId);
  const info: LastVideoInfo = {
    videoId: item.videoId,
    url,
    title: item.title ?? '',
    thumbnail: item.thumbnail ?? '',
    channelTitle: item.channelTitle,
    duration: item.duration ?? null,
  };
  setCurrent(info);
  setNavContext(
    context
      ? { context: context.context, index: context.index, total: context.list.length, list: context.list, localList: [], kind: 'video' }
      : emptyNav('video'),
  );
  setPlayback('loading');
  if (appMode() !== 'video') await switchAppMode('video');
  const ok = await loadVideo('video', url);
  if (!ok) {
    setCurrent(previous);
    setNavContext(previousNav);
    setPlayback('error');
    return false;
  }
  setPlayback('playing');
  await applyAutoAdvanceLoop();
  void setLastVideo({
    id: item.videoId,
    videoId: item.videoId,
    url,
    title: info.title,
    thumbnail: info.thumbnail,
    channelTitle: info.channelTitle,
    duration: secondsToIsoDuration(item.duration ?? null),
  });
  return true;
}

const isGif = (path: string) => path.toLowerCase().endsWith('.gif');

function displayable(thumbnail: string | null | undefined): string {
  if (!thumbnail) return '';
  return /^(https?|data|asset|blob):/i.test(thumbnail) ? thumbnail : convertFileSrc(thumbnail);
}

/** Plays a library entry; there is nothing to restore when it fails (the old player has stopped). */
export async function loadLocalItem(entry: LocalEntry, context?: { list: LocalEntry[]; index: number }): Promise<boolean> {
  loadGeneration++;
  autoPausedByFs = false;
  const path = entry.filePath ?? entry.localPath ?? '';
  setCurrent({ videoId: entry.id, url: path, title: entry.title || entry.fileName || '', thumbnail: displayable(entry.thumbnail) });
  setNavContext(
    context
      ? { context: 'playlist', index: context.index, total: context.list.length, list: [], localList: context.list, kind: 'local' }
      : emptyNav('local'),
  );
  setPlayback('loading');
  const mode: AppMode = isGif(path || entry.fileName || '') ? 'gif' : 'local';
  if (appMode() !== mode) await switchAppMode(mode);
  const ok = await loadVideo('local', path);
  if (!ok) {
    setPlayback('error');
    return false;
  }
  setPlayback('playing');
  void setLastLocalVideo(entry);
  await applyAutoAdvanceLoop();
  return true;
}

export type CatalogLoad = { source: string; id: string; title: string; thumbnail: string };

/** Streams a catalog item; nothing is remembered (it has no replayable address). */
export async function loadCatalogItem(item: CatalogLoad): Promise<{ ok: true } | { ok: false; error: string }> {
  const previous = current();
  const previousNav = navContext();
  loadGeneration++;
  autoPausedByFs = false;
  setCurrent({ videoId: `${item.source}:${item.id}`, url: '', title: item.title, thumbnail: item.thumbnail });
  setNavContext({ ...emptyNav('video'), catalog: { source: item.source, id: item.id } });
  setPlayback('loading');
  if (appMode() !== 'video') await switchAppMode('video');
  const result = await playStream(item.source, item.id);
  if (!result.ok) {
    setCurrent(previous);
    setNavContext(previousNav);
    setPlayback('error');
    return { ok: false, error: result.error };
  }
  setPlayback('playing');
  return { ok: true };
}

/** The play button: retry a failed or idle video, else pause or resume at once. */
export async function togglePause(): Promise<void> {
  const video = current();
  if (!video) return;
  const state = playback();
  if (state === 'stalled' || state === 'error' || state === 'ready') {
    loadGeneration++;
    autoPausedByFs = false;
    setPlayback('loading');
    const ctx = navContext();
    if (appMode() === 'space') await switchAppMode(ctx.kind === 'local' ? (isGif(video.url) ? 'gif' : 'local') : 'video');
    if (ctx.catalog) {
      const result = await playStream(ctx.catalog.source, ctx.catalog.id);
      setPlayback(result.ok ? 'playing' : 'error');
      return;
    }
    const url = video.url || toLoadableUrl(video.videoId);
    const ok = await loadVideo(channelOf(appMode()), url);
    if (ok) await applyAutoAdvanceLoop();
    setPlayback(ok ? 'playing' : 'error');
    return;
  }
  autoPausedByFs = false;
  if (state === 'playing') {
    setPlaybackSignal('paused');
    void sendPause();
  } else {
    setPlaybackSignal('playing');
    void sendResume();
  }
}

function playIndex(index: number): Promise<boolean> {
  const ctx = navContext();
  if (ctx.kind === 'local') {
    const entry = ctx.localList[index];
    return entry ? loadLocalItem(entry, { list: ctx.localList, index }) : Promise.resolve(false);
  }
  const item = ctx.list[index];
  if (!item || !ctx.context) return Promise.resolve(false);
  return loadItem(item, { context: ctx.context, list: ctx.list, index });
}

export async function playNext(): Promise<void> {
  const next = navNextIndex(navContext());
  if (next !== null) await playIndex(next);
}

export async function playPrev(): Promise<void> {
  const prev = navPrevIndex(navContext());
  if (prev !== null) await playIndex(prev);
}

/**
 * Moves the volume: shown at once; 120 ms after the last move the player
 * gets the value and the settings store keeps it, so one drag gives one
 * command and one write.
 */
export function setVolume(value: number): void {
  const v = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  volumeTouched = true;
  setVolumeSignal(v);
  pendingVolume = v;
  if (volumeTimer !== undefined) clearTimeout(volumeTimer);
  volumeTimer = setTimeout(() => {
    volumeTimer = undefined;
    const send = pendingVolume;
    pendingVolume = null;
    if (send === null) return;
    void sendVolume(send);
    void patchVideoSettings({ volume: Math.round(send) });
  }, VOLUME_DEBOUNCE_MS);
}

/** Not persisted. */
export function toggleMute(): void {
  const next = !muted();
  setMuted(next);
  void sendMute(next);
}

export function seekTo(seconds: number): void {
  setPosition(seconds);
  lastSeekAt = monotonic();
  void sendSeek(seconds);
}

export async function toggleLoop(): Promise<void> {
  const next = !loop();
  setLoopSignal(next);
  await sendLoop(next);
  await patchVideoSettings({ loopEnabled: next });
}

/** Takes effect at the next load. */
export async function toggleAutoAdvance(): Promise<void> {
  const next = !autoAdvance();
  setAutoAdvanceSignal(next);
  await patchVideoSettings({ autoAdvance: next });
}
