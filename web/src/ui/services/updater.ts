// The manual update check and install behind the user menu, and the pending
// update the native side found by itself.
import { callResult, isShellRuntime, onEvent, type Unsubscribe } from '../bridge/settingsApi';
import { getVersion } from '../../shell-api';

export type UpdaterState =
  | { kind: 'checking' }
  | { kind: 'none'; version: string }
  | { kind: 'available'; version: string; notes?: string }
  | { kind: 'downloading'; percent: number | null }
  | { kind: 'error'; message: string };

type FoundUpdate = { version: string; notes?: string | null };

/** A failure as the dialog shows it: raised as an error, turned into text. */
const asErrorText = (text: string) => String(new Error(text));

export async function checkForUpdate(): Promise<UpdaterState> {
  if (!isShellRuntime) return { kind: 'error', message: asErrorText('Updater is only available in the desktop app') };
  const result = await callResult<FoundUpdate | null>('check_app_update');
  if (!result.ok) return { kind: 'error', message: asErrorText(result.error) };
  const found = result.value;
  if (found && typeof found === 'object' && typeof found.version === 'string') {
    return typeof found.notes === 'string' && found.notes !== ''
      ? { kind: 'available', version: found.version, notes: found.notes }
      : { kind: 'available', version: found.version };
  }
  let version = '';
  try {
    version = await getVersion();
  } catch {
    // the dialog still says there is nothing newer
  }
  return { kind: 'none', version };
}

/**
 * Starts the install: progress events feed `update` until the process ends
 * (a successful install replaces it, so the subscription is kept).
 */
export async function installUpdate(update: (state: UpdaterState) => void): Promise<void> {
  update({ kind: 'downloading', percent: null });
  onEvent<unknown>('app-update:progress', (percent) => {
    update({ kind: 'downloading', percent: typeof percent === 'number' && Number.isFinite(percent) ? percent : null });
  });
  const result = await callResult<unknown>('install_app_update');
  if (!result.ok) update({ kind: 'error', message: asErrorText(result.error) });
}

/** Asks for an update found at start and listens for one found later. */
export function watchPendingUpdate(found: (version: string) => void): Unsubscribe {
  void callResult<unknown>('get_pending_update').then((r) => {
    if (r.ok && typeof r.value === 'string' && r.value !== '') found(r.value);
  });
  return onEvent<unknown>('app-update:available', (version) => {
    if (typeof version === 'string' && version !== '') found(version);
  });
}
