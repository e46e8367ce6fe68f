// The application's in-memory log as the Logs panel reads it: entries,
// modules, statistics, the recording level, clearing, and the live feed.
import { call, callResult, isShellRuntime, onEvent, type CallResult, type Unsubscribe } from '../bridge/settingsApi';
import { sampleLogEntries } from '../bridge/samples';

export type LogEntry = {
  timestamp: string;
  level: string;
  module: string;
  message: string;
  data?: unknown;
};

/** The panel's display filter; empty parts are left out when sent. */
export type LogFilter = { level?: string; module?: string; search?: string };

export type LogStats = { totalEntries: number; byLevel: Record<string, number>; fileSizeBytes: number };

export const LOG_LEVELS: readonly string[] = ['DEBUG', 'INFO', 'WARN', 'ERROR'];
export const MAX_VISIBLE_ENTRIES = 500;
export const SEARCH_DEBOUNCE_MS = 300;
export const DEFAULT_RECORDING_LEVELS: readonly string[] = ['trace', 'debug', 'info', 'warn', 'error'];
export const LOG_ENTRY_EVENT = 'logs:new-entry';

const EMPTY_STATS: LogStats = { totalEntries: 0, byLevel: {}, fileSizeBytes: 0 };

/** The filter as sent: only the parts that are set. */
export function filterArgument(filter: LogFilter): LogFilter {
  const out: LogFilter = {};
  if (filter.level) out.level = filter.level;
  if (filter.module) out.module = filter.module;
  if (filter.search) out.search = filter.search;
  return out;
}

const rankOf = (level: unknown) => LOG_LEVELS.indexOf(String(level ?? '').toUpperCase());

/**
 * The client-side twin of the native filter, for live entries (which come
 * unfiltered) and the samples. The level is a minimum; an entry level the
 * list does not know (TRACE) counts as below every filter level.
 */
export function matchesFilter(entry: LogEntry, filter: LogFilter): boolean {
  if (filter.level) {
    const wanted = rankOf(filter.level);
    if (wanted >= 0 && rankOf(entry.level) < wanted) return false;
  }
  if (filter.module && entry.module !== filter.module) return false;
  if (filter.search) {
    const needle = filter.search.toLowerCase();
    const inMessage = String(entry.message ?? '').toLowerCase().includes(needle);
    const inModule = String(entry.module ?? '').toLowerCase().includes(needle);
    if (!inMessage && !inModule) return false;
  }
  return true;
}

/** The newest `max` entries of an oldest-first answer, newest first. */
export function newestFirst(entries: readonly LogEntry[], max = MAX_VISIBLE_ENTRIES): LogEntry[] {
  return entries.slice(Math.max(0, entries.length - max)).reverse();
}

/** Puts a live batch (oldest first) before the shown entries (newest first) and keeps the cap. */
export function mergeLive(
  shown: readonly LogEntry[],
  batch: readonly LogEntry[],
  filter: LogFilter,
  max = MAX_VISIBLE_ENTRIES,
): LogEntry[] {
  const fresh = batch.filter((e) => matchesFilter(e, filter)).reverse();
  if (fresh.length === 0) return shown as LogEntry[];
  return [...fresh, ...shown].slice(0, max);
}

/** One line per entry, oldest first, for the clipboard. */
export function formatForCopy(entries: readonly LogEntry[]): string {
  return entries
    .map((e) => {
      const line = `[${e.timestamp}][${e.level}][${e.module}] ${e.message}`;
      return e.data !== undefined && e.data !== null ? `${line} ${JSON.stringify(e.data)}` : line;
    })
    .join('\n');
}

export async function getLogs(filter: LogFilter): Promise<LogEntry[]> {
  if (!isShellRuntime) return sampleLogEntries().filter((e) => matchesFilter(e, filter));
  const list = await call<LogEntry[]>('logs_get', { filter: filterArgument(filter) }, []);
  return Array.isArray(list) ? list : [];
}

export async function getLogModules(): Promise<string[]> {
  if (!isShellRuntime) return [...new Set(sampleLogEntries().map((e) => e.module))].sort();
  const list = await call<string[]>('logs_get_modules', undefined, []);
  return Array.isArray(list) ? list.filter((m) => typeof m === 'string') : [];
}

export async function getLogStats(): Promise<LogStats> {
  const stats = await call<LogStats | null>('logs_get_stats', undefined, null);
  if (!stats || typeof stats !== 'object') return { ...EMPTY_STATS };
  return {
    totalEntries: Number(stats.totalEntries) || 0,
    byLevel: stats.byLevel && typeof stats.byLevel === 'object' ? stats.byLevel : {},
    fileSizeBytes: Number(stats.fileSizeBytes) || 0,
  };
}

/** Raises a failure, so the panel can tell it from a cleared log. */
export async function clearLogs(): Promise<void> {
  const result = await callResult<unknown>('logs_clear');
  if (!result.ok) throw new Error(result.error);
}

export const openLogsFolder = () => call('logs_open_folder');

export async function getRecordingLevel(): Promise<string> {
  const level = await call<string>('logs_get_level', undefined, 'info');
  return typeof level === 'string' && level !== '' ? level : 'info';
}

export async function getRecordingLevels(): Promise<string[]> {
  const list = await call<string[]>('logs_get_levels', undefined, []);
  return Array.isArray(list) ? list.filter((l) => typeof l === 'string') : [];
}

export const setRecordingLevel = (level: string): Promise<CallResult<string>> => callResult<string>('logs_set_level', { level });

/** The live feed: the callback gets every batch as a list (one entry arrives as a list of one). */
export function onLogEntries(callback: (batch: LogEntry[]) => void): Unsubscribe {
  return onEvent<LogEntry | LogEntry[]>(LOG_ENTRY_EVENT, (payload) => {
    if (Array.isArray(payload)) callback(payload);
    else if (payload && typeof payload === 'object') callback([payload]);
  });
}
