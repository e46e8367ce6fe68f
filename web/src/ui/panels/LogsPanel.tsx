// The Logs panel: the newest entries of the application's in-memory log
// under a display filter, the live feed, statistics, the recording level,
// copying and clearing.
import { For, Show, createEffect, createSignal, on, onCleanup, onMount } from 'solid-js';
import { Button, Icon, Input, Select, Switch, copyText, toast } from '../design/components';
import '../design/panels2.css';
import { localizeError, t } from '../i18n';
import { RequestSequence } from '../services/requestSequence';
import {
  DEFAULT_RECORDING_LEVELS,
  LOG_LEVELS,
  SEARCH_DEBOUNCE_MS,
  clearLogs,
  formatForCopy,
  getLogModules,
  getLogStats,
  getLogs,
  getRecordingLevel,
  getRecordingLevels,
  mergeLive,
  newestFirst,
  onLogEntries,
  openLogsFolder,
  setRecordingLevel,
  type LogEntry,
  type LogFilter,
  type LogStats,
} from '../services/logs';

function timeOf(timestamp: string): string {
  const m = /T(\d{2}:\d{2}:\d{2})/.exec(timestamp);
  return m ? m[1] : timestamp;
}

function LogRow(props: { entry: LogEntry }) {
  const level = () => String(props.entry.level ?? '').toUpperCase();
  return (
    <div class="log-row" data-level={level()}>
      <span class="log-time" title={props.entry.timestamp}>
        {timeOf(props.entry.timestamp)}
      </span>
      <span class="log-level">{level()}</span>
      <span class="log-module">{props.entry.module}</span>
      <span class="log-message">
        {props.entry.message}
        <Show when={props.entry.data !== undefined && props.entry.data !== null}>
          <i class="log-data"> {JSON.stringify(props.entry.data)}</i>
        </Show>
      </span>
    </div>
  );
}

export function LogsPanel() {
  const [level, setLevel] = createSignal('');
  const [module, setModule] = createSignal('');
  const [typed, setTyped] = createSignal('');
  const [search, setSearch] = createSignal('');
  const [live, setLive] = createSignal(true);
  const [entries, setEntries] = createSignal<LogEntry[]>([]);
  const [stats, setStats] = createSignal<LogStats | null>(null);
  const [modules, setModules] = createSignal<string[]>([]);
  const [recLevel, setRecLevel] = createSignal('info');
  const [recLevels, setRecLevels] = createSignal<string[]>([]);
  const reloads = new RequestSequence();

  const filter = (): LogFilter => ({ level: level(), module: module(), search: search() });

  async function reload() {
    const stale = reloads.start();
    const list = await getLogs(filter());
    if (stale()) return;
    setEntries(newestFirst(list));
    const next = await getLogStats();
    if (!stale()) setStats(next);
  }

  // The typed search reaches the filter 300 ms after the last key.
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  const onType = (value: string) => {
    setTyped(value);
    if (searchTimer !== undefined) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = undefined;
      setSearch(value.trim());
    }, SEARCH_DEBOUNCE_MS);
  };
  onCleanup(() => searchTimer !== undefined && clearTimeout(searchTimer));

  createEffect(on([level, module, search], () => void reload()));

  createEffect(() => {
    if (!live()) return;
    onCleanup(onLogEntries((batch) => setEntries((shown) => mergeLive(shown, batch, filter()))));
  });

  onMount(() => {
    void getLogModules().then(setModules);
    void getRecordingLevel().then(setRecLevel);
    void getRecordingLevels().then(setRecLevels);
  });

  const changeRecordingLevel = async (next: string) => {
    const previous = recLevel();
    if (next === previous) return;
    setRecLevel(next);
    const result = await setRecordingLevel(next);
    if (result.ok) {
      toast(t('logs.rec_level_set', { level: next.toUpperCase() }));
    } else {
      setRecLevel(previous);
      toast(localizeError(result.error), 'err');
    }
  };

  const copyAll = async () => {
    const shown = [...entries()].reverse();
    if (await copyText(formatForCopy(shown))) toast(t('logsd.copied', { n: shown.length }));
    else toast(t('logsd.copy_error'), 'err');
  };

  const clear = async () => {
    try {
      await clearLogs();
    } catch {
      toast(t('logs.clear_failed'), 'err');
      return;
    }
    await reload();
    toast(t('logs.cleared'));
  };

  const subtitle = () => {
    const s = stats();
    if (!s) return t('logs.subtitle');
    return t('logsd.stats', {
      total: s.totalEntries,
      errors: s.byLevel.error ?? 0,
      kb: Math.round(s.fileSizeBytes / 1024),
    });
  };

  const levelOptions = () => [{ value: '', label: t('logs.all_levels') }, ...LOG_LEVELS.map((l) => ({ value: l, label: l }))];
  const moduleOptions = () => [{ value: '', label: t('logs.all_modules') }, ...modules().map((m) => ({ value: m, label: m }))];
  const recOptions = () => {
    const list = recLevels().length > 0 ? recLevels() : DEFAULT_RECORDING_LEVELS;
    const withCurrent = list.includes(recLevel()) ? list : [...list, recLevel()];
    return withCurrent.map((l) => ({ value: l, label: t('logs.rec_level_option', { level: l.toUpperCase() }) }));
  };

  return (
    <div class="panel logs-panel">
      <header class="panel-head">
        <div>
          <h2>{t('sidebar.logs')}</h2>
          <p class="panel-sub" data-testid="logs-stats">
            {subtitle()}
          </p>
        </div>
      </header>
      <section class="card logs-toolbar">
        <Select options={levelOptions()} value={level()} onChange={setLevel} label={t('logs.level_filter_aria')} />
        <Select options={moduleOptions()} value={module()} onChange={setModule} label={t('logs.module_filter_aria')} />
        <Select options={recOptions()} value={recLevel()} onChange={(l) => void changeRecordingLevel(l)} label={t('logs.rec_level_aria')} />
        <div class="logs-search">
          <Input icon="search" value={typed()} onInput={onType} placeholder={t('logs.search_placeholder')} />
        </div>
        <label class="logs-live" title={t('logs.live_tooltip')}>
          <Switch checked={live()} onChange={setLive} label="Live" />
          <span>Live</span>
        </label>
        <div class="stack">
          <Button icon="refresh" title={t('logs.refresh')} onClick={() => void reload()} />
          <Button icon="content_copy" title={t('logs.copy_all')} onClick={() => void copyAll()} />
          <Button icon="folder_open" title={t('logs.folder')} onClick={() => void openLogsFolder()} />
          <Button variant="danger" icon="delete" title={t('logs.clear')} onClick={() => void clear()} />
        </div>
      </section>
      <div class="log-list" role="log" aria-label={t('logs.entries_aria')}>
        <Show
          when={entries().length > 0}
          fallback={
            <div class="panel-empty">
              <Icon name="inbox" />
              <span>{t('logs.empty')}</span>
            </div>
          }
        >
          <For each={entries()}>{(entry) => <LogRow entry={entry} />}</For>
        </Show>
      </div>
    </div>
  );
}
