// Serves the wallpaper page for page tests from Vite's dev server on
// 127.0.0.1, with an inline configuration (no config file). The product page
// is used when the web build provides it, else this folder's copy.
import { createServer } from 'vite';
import { existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

const pageOf = () => (existsSync(join(WEB, 'wallpaper.html')) ? '/wallpaper.html' : '/tests/e2e/wallpaper/wallpaper.html');

export async function startWallpaperServer() {
  // The run's shared server (run.mjs), when there is one.
  const shared = process.env.CALYVANE_WALLPAPER_BASE;
  if (shared) {
    const page = pageOf();
    return { base: shared, pageUrl: (query = '') => `${shared}${page}${query ? '?' + query : ''}`, close: async () => {} };
  }
  const server = await createServer({
    root: WEB,
    configFile: false,
    logLevel: 'silent',
    clearScreen: false,
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    // A pre-bundle cache of this checkout's own: checkouts that share one
    // node_modules would otherwise rewrite each other's cache mid-run.
    cacheDir: join(tmpdir(), 'calyvane-vite', createHash('sha1').update(WEB).digest('hex').slice(0, 12)),
    optimizeDeps: { include: ['three', 'three/webgpu', 'three/tsl', 'three/addons/tsl/display/BloomNode.js', 'three/addons/tsl/display/FilmNode.js'] },
  });
  await server.listen();
  const addr = server.httpServer.address();
  const base = `http://127.0.0.1:${addr.port}`;
  const page = pageOf();
  return { base, pageUrl: (query = '') => `${base}${page}${query ? '?' + query : ''}`, close: () => server.close() };
}
