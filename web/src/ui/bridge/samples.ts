// Sample data for the plain-browser mode (design work outside the shell):
// the panels show these where the native side would answer. Images are
// data: addresses so nothing is fetched. Deterministic, so screenshots of
// the design pages are stable.
import type { VideoInfo } from '../bindings/video.gen';

export type SampleLocalVideo = {
  id: string;
  filePath: string;
  fileName: string;
  title: string;
  duration: number;
  width: number;
  height: number;
  fileSize: number;
  thumbnail: string | null;
  isFavorite: boolean;
  playCount: number;
  lastPlayed: number | null;
  addedAt: number;
  format: string;
};

export type SampleSource = { id: string; name: string; description: string; baseUrl: string; available: boolean };

export type SampleCatalogWallpaper = {
  id: string;
  source: string;
  title: string;
  thumbnail: string;
  duration: number | null;
  resolution?: string;
  tags: string[];
  pageUrl?: string;
};

export type SampleSearchItem = {
  videoId: string;
  title: string;
  channelTitle: string;
  channelId: string;
  thumbnail: string;
  publishedAt: string;
  duration: string | null;
};

export type SampleLogEntry = {
  timestamp: string;
  level: 'debug' | 'info' | 'warn' | 'error';
  module: string;
  message: string;
  data?: Record<string, string>;
};

const HUES = [212, 268, 318, 168, 28, 196, 242, 142];

/** A small gradient picture as an SVG data address. */
export function sampleImage(index: number, label = ''): string {
  const a = HUES[index % HUES.length];
  const b = (a + 60) % 360;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="hsl(${a},70%,35%)"/><stop offset="1" stop-color="hsl(${b},70%,15%)"/>` +
    `</linearGradient></defs><rect width="320" height="180" fill="url(#g)"/>` +
    `<text x="16" y="164" font-family="sans-serif" font-size="14" fill="rgba(255,255,255,.7)">${label
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')}</text></svg>`;
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
}

const uuid = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
const BASE_TIME = 1_765_000_000; // a fixed moment, so samples never move
const LOCAL_TITLES = ['Nebula drift', 'Ocean at dusk', 'Neon city rain', 'Aurora timelapse', 'Forest stream'];

/** Forty library entries, newest first; every fifth is a GIF, every third a favourite. */
export function sampleLocalVideos(count = 40): SampleLocalVideo[] {
  return Array.from({ length: count }, (_, i) => {
    const gif = i % 5 === 4;
    const format = gif ? 'gif' : 'mp4';
    const title = `${LOCAL_TITLES[i % LOCAL_TITLES.length]} ${i + 1}`;
    return {
      id: uuid(i + 1),
      filePath: `/home/user/Videos/Calyvane/sample-${i + 1}.${format}`,
      fileName: `sample-${i + 1}.${format}`,
      title,
      duration: gif ? 8 + (i % 7) : 30 + ((i * 37) % 600),
      width: i % 4 === 0 ? 3840 : 1920,
      height: i % 4 === 0 ? 2160 : 1080,
      fileSize: (5 + ((i * 13) % 400)) * 1024 * 1024,
      thumbnail: sampleImage(i, title),
      isFavorite: i % 3 === 0,
      playCount: i % 6,
      lastPlayed: i % 2 === 0 ? BASE_TIME - i * 3600 : null,
      addedAt: BASE_TIME - i * 86_400,
      format,
    };
  });
}

export function sampleCatalogSources(): SampleSource[] {
  return [
    { id: 'mylivewallpapers', name: 'MyLiveWallpapers', description: 'Live wallpapers', baseUrl: 'https://mylivewallpapers.com', available: true },
    { id: 'motionbgs', name: 'MotionBGs', description: 'Motion backgrounds', baseUrl: 'https://motionbgs.com', available: true },
  ];
}

export function sampleCatalogItems(count = 24): SampleCatalogWallpaper[] {
  const sources = sampleCatalogSources();
  return Array.from({ length: count }, (_, i) => {
    const source = sources[i % sources.length].id;
    const title = `${['Cyber', 'Galaxy', 'Samurai', 'Lofi', 'Mountains', 'Koi'][i % 6]} wallpaper ${i + 1}`;
    return {
      id: `sample-${i + 1}`,
      source,
      title,
      thumbnail: sampleImage(i + 3, title),
      duration: i % 4 === 3 ? null : 10 + (i % 20),
      resolution: i % 3 === 0 ? '3840x2160' : '1920x1080',
      tags: ['sample', i % 2 === 0 ? 'anime' : 'nature'],
    };
  });
}

export function sampleSearchItems(count = 12): SampleSearchItem[] {
  return Array.from({ length: count }, (_, i) => {
    const title = `${['4K Space Journey', 'Rain on the window', 'Synthwave drive', 'Deep ocean'][i % 4]} ${i + 1}`;
    return {
      videoId: `sample${String(i + 1).padStart(5, '0')}`,
      title,
      channelTitle: `Sample channel ${(i % 3) + 1}`,
      channelId: `UCsample${(i % 3) + 1}`,
      thumbnail: sampleImage(i + 5, title),
      publishedAt: new Date((BASE_TIME - i * 7 * 86_400) * 1000).toISOString(),
      duration: i % 5 === 4 ? null : `PT${1 + (i % 3)}H${(i * 7) % 60}M`,
    };
  });
}

export function sampleLogEntries(): SampleLogEntry[] {
  return [
    { timestamp: '2026-12-12T16:45:17.123+00:00', level: 'info', module: 'startup', message: 'Calyvane started' },
    { timestamp: '2026-12-12T16:45:17.456+00:00', level: 'debug', module: 'wallpaper', message: 'Host attached', data: { monitor: '0' } },
    { timestamp: '2026-12-12T16:45:18+00:00', level: 'info', module: 'local_videos', message: 'Local library loaded', data: { count: '40' } },
    { timestamp: '2026-12-12T16:46:02.5+00:00', level: 'warn', module: 'ytdlp', message: 'yt-dlp update check skipped' },
    { timestamp: '2026-12-12T16:47:30.75+00:00', level: 'error', module: 'mpv', message: 'Player exited unexpectedly', data: { code: '1' } },
  ];
}

export function sampleVideoInfo(url: string): VideoInfo {
  return {
    id: 'sample00001',
    title: 'Sample video',
    duration: 212,
    thumbnail: sampleImage(1, 'Sample video'),
    channel: 'Sample channel',
    channelId: 'UCsample1',
    uploadDate: '20261201',
    viewCount: 123456,
    description: `A sample for ${url}`,
    formats: [
      { formatId: '137', ext: 'mp4', resolution: '1920x1080', filesize: 52_000_000, vcodec: 'avc1', acodec: null },
      { formatId: '140', ext: 'm4a', resolution: null, filesize: 3_400_000, vcodec: null, acodec: 'mp4a' },
    ],
  };
}
