// The wallpaper catalogs' side used by the player store: streaming one
// catalog item into the player.
import { callResult, type CallResult } from '../bridge/settingsApi';
import { markPlaybackGuard } from './playbackGuard';

/** The playback guard first: the player's window takes the focus. */
export async function playStream(source: string, id: string): Promise<CallResult<unknown>> {
  await markPlaybackGuard();
  return callResult<unknown>('catalog_play_stream', { source, id });
}
