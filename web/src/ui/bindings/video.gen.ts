// Typed commands of the online-video side. The types mirror the native
// command signatures one to one; change both together. They call the shell
// directly and reject on failure, so every caller catches.
import { invoke } from '../../shell-api';

export type FormatInfo = {
  formatId: string;
  ext: string;
  resolution: string | null;
  filesize: number | null;
  vcodec: string | null;
  acodec: string | null;
};

export type VideoInfo = {
  id: string;
  title: string;
  duration: number | null;
  thumbnail: string | null;
  channel: string | null;
  channelId: string | null;
  uploadDate: string | null;
  viewCount: number | null;
  description: string | null;
  formats: FormatInfo[];
};

export type YtDlpUpdateStatus = {
  lastChecked?: number;
  lastVersion?: string;
};

export const getVideoInfo = (url: string) => invoke<VideoInfo>('get_video_info', { url });
export const checkYtdlpAvailable = () => invoke<boolean>('check_ytdlp_available');
export const getYtdlpVersion = () => invoke<string>('get_ytdlp_version');
export const getYtdlpUpdateStatus = () => invoke<YtDlpUpdateStatus>('get_ytdlp_update_status');
export const updateYtdlpNow = () => invoke<string>('update_ytdlp_now');
