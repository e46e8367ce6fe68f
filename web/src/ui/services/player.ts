// The command layer under the player store: one external player, reached
// through the "video" channel in video mode and the "local" channel in the
// local and GIF modes (both send the same commands).
import { call, callOk, callResult } from '../bridge/settingsApi';
import { markPlaybackGuard } from './playbackGuard';

export type Channel = 'video' | 'local';

export type MpvPlayback = {
  running: boolean;
  paused: boolean;
  position: number | null;
  duration: number | null;
  ended: boolean;
};

export type VideoSettingsBlob = {
  volume?: number;
  loopEnabled?: boolean;
  autoAdvance?: boolean;
  autoplayLast?: boolean;
  [other: string]: unknown;
};

/** Every launch arms the playback guard first. */
export async function loadVideo(_channel: Channel, videoPath: string): Promise<boolean> {
  await markPlaybackGuard();
  return callOk('mpv_launch', { videoPath });
}

export const pause = () => call('mpv_pause');
export const resume = () => call('mpv_resume');
export const setVolume = (volume: number) => call('mpv_set_volume', { volume: Math.round(volume) });
export const setMute = (muted: boolean) => call('mpv_set_mute', { muted });
export const setLoop = (loopEnabled: boolean) => call('mpv_set_loop', { loopEnabled });
export const seek = (seconds: number) => call('mpv_seek', { seconds });
/** null means the read failed, not that the player stopped. */
export const readPlayback = () => call<MpvPlayback | null>('mpv_get_playback', undefined, null);
export const getVideoSettings = () => call<VideoSettingsBlob>('get_video_settings', undefined, {});

let patches: Promise<unknown> = Promise.resolve();

/**
 * The page's only writer of the `video` settings: patches run one after
 * another, each on a fresh read, so two racing patches keep both fields. A
 * failed read writes nothing (a write from an empty fallback would wipe the
 * fields not patched). Resolves to whether this patch's write landed.
 */
export function patchVideoSettings(patch: VideoSettingsBlob): Promise<boolean> {
  const run = async () => {
    const read = await callResult<VideoSettingsBlob | null>('get_video_settings');
    if (!read.ok || !read.value || typeof read.value !== 'object') return false;
    return callOk('save_video_settings', { settings: { ...read.value, ...patch } });
  };
  const next = patches.then(run, run);
  patches = next.catch(() => false);
  return next;
}

export type AppModeName = 'space' | 'video' | 'local' | 'gif';

/** The native record of the last online video: its duration is text. */
export type NativeLastVideo = {
  id?: string;
  videoId?: string;
  url: string;
  title: string;
  thumbnail: string;
  channelTitle?: string;
  duration?: string | null;
};

export const getAppMode = () => call<AppModeName>('get_app_mode', undefined, 'space');
export const setAppMode = (mode: AppModeName) => callOk('set_app_mode', { mode });
export const getLastVideo = () => call<NativeLastVideo | null>('get_last_video', undefined, null);
export const setLastVideo = (videoInfo: NativeLastVideo) => call('set_last_video', { videoInfo });
