// The local library's side used by the page frame: which dropped files count
// as videos, and adding one to the library.
import { callResult, setSetting } from '../bridge/settingsApi';

export const VIDEO_EXTENSIONS: readonly string[] = ['mp4', 'mkv', 'avi', 'mov', 'webm', 'wmv', 'flv', 'm4v', 'gif'];

/** The text after the last ".", lower-cased ("" when there is none). */
export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function isVideoPath(path: string): boolean {
  return VIDEO_EXTENSIONS.includes(extensionOf(path));
}

export type AddResult = { added: true } | { added: false; error?: string };

export async function addLocalFile(filePath: string): Promise<AddResult> {
  const result = await callResult<unknown>('add_local_file', { filePath });
  return result.ok ? { added: true } : { added: false, error: result.error };
}

/** The library entry as the page knows it when it plays one. */
export type LocalEntry = {
  id: string;
  filePath?: string;
  localPath?: string;
  fileName?: string;
  title?: string;
  thumbnail?: string | null;
};

export const LAST_LOCAL_VIDEO_KEY = 'lastLocalVideo';

/** What the native start-up restore replays: {id, localPath, fileName, title}. */
export function setLastLocalVideo(entry: LocalEntry): Promise<boolean> {
  return setSetting(LAST_LOCAL_VIDEO_KEY, {
    id: entry.id,
    localPath: entry.filePath ?? entry.localPath ?? '',
    fileName: entry.fileName ?? '',
    title: entry.title ?? entry.fileName ?? '',
  });
}
