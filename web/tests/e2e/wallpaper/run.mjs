// Runs the wallpaper page test files against one Vite server: started here,
// its address handed to every file (CALYVANE_WALLPAPER_BASE), so the engine's
// modules are transformed and its dependencies pre-bundled once for the
// whole run instead of once per file; and with one Chromium per test slot
// for the whole run (../support/run-shared.mjs), drawing WebGL with Mesa's
// software rasteriser (../support/browser.mjs says why).
//   node tests/e2e/wallpaper/run.mjs [node --test options...] files...
import { startWallpaperServer } from './server.mjs';
import { runWithBrowsers } from '../support/run-shared.mjs';

const srv = await startWallpaperServer();
const code = await runWithBrowsers(process.argv.slice(2), { CALYVANE_WALLPAPER_BASE: srv.base }, { gl: 'mesa' });
await srv.close();
process.exit(code);
