// Local files reach a page through the shell's asset protocol; the shell
// serves a path only when it lies inside the asset scope.
export const ASSET_ORIGIN = 'asset://localhost/';

export function convertFileSrc(path: string): string {
  return ASSET_ORIGIN + encodeURIComponent(path);
}

// The web view's media player plays only http(s) addresses, so the shell
// also serves the same scope from a loopback server and announces its base
// ("http://127.0.0.1:PORT/TOKEN/") before any page script runs. Empty when
// there is none (outside the application, or a shell without it).
const MEDIA_BASE = /^http:\/\/127\.0\.0\.1:\d{1,5}\/[0-9a-f]{32,}\/$/;

export function mediaServerBase(): string {
  const base = (globalThis as { __CALYVANE_MEDIA_BASE__?: unknown }).__CALYVANE_MEDIA_BASE__;
  return typeof base === 'string' && MEDIA_BASE.test(base) ? base : '';
}
