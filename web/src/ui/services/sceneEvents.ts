// The footer's quick reseed and an open Space panel both write `scene`: the
// panel edits its own copy, so it hears of the footer's new universe here
// and takes it over instead of writing the old seed back at its next edit.
import type { SeedEntry } from './spaceSettings';

type Listener = (seed: string, history: SeedEntry[]) => void;
const listeners = new Set<Listener>();

export function onReseed(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function announceReseed(seed: string, history: SeedEntry[]): void {
  for (const listener of listeners) listener(seed, history);
}
