// Local files reach a page through the shell's asset protocol; the shell
// serves a path only when it lies inside the asset scope.
export const ASSET_ORIGIN = 'asset://localhost/';

export function convertFileSrc(path: string): string {
  return ASSET_ORIGIN + encodeURIComponent(path);
}
