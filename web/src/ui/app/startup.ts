// When the settings page mounts: once the language is settled, but never
// later than a short wait, so a native side that does not answer can slow
// the first paint down a little and never leave the popup blank.
export const FIRST_PAINT_WAIT_MS = 1500;

export function mountWhenReady(
  ready: Promise<unknown>,
  mount: () => void,
  waitMs: number = FIRST_PAINT_WAIT_MS,
  timer: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
): void {
  let mounted = false;
  const once = () => {
    if (mounted) return;
    mounted = true;
    mount();
  };
  ready.then(once, once);
  timer(once, waitMs);
}
