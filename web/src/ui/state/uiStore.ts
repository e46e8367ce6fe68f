// The section on screen and the two one-shot hand-offs between panels.
import { createSignal } from 'solid-js';
import type { ModeId } from '../app/modes';

const [uiMode, setUiMode] = createSignal<ModeId>('space');

export { uiMode, setUiMode };

export type PendingGifSource = {
  path: string;
  title: string;
  thumbnail?: string;
  /** seconds */
  duration?: number;
};

let pendingDownloadUrl: string | null = null;
let pendingGifSource: PendingGifSource | null = null;

/** Hands a URL to the Downloads panel and switches to it. */
export function requestDownload(url: string): void {
  pendingDownloadUrl = url;
  setUiMode('saveclip');
}

export function takePendingDownloadUrl(): string | null {
  const url = pendingDownloadUrl;
  pendingDownloadUrl = null;
  return url;
}

/** Hands a local file to the GIF panel and switches to it. */
export function requestGifFromLocal(source: PendingGifSource): void {
  pendingGifSource = source;
  setUiMode('gif');
}

export function takePendingGifSource(): PendingGifSource | null {
  const source = pendingGifSource;
  pendingGifSource = null;
  return source;
}
