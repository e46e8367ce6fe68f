// Runs the wallpaper page test files against one Vite server: started here,
// its address handed to every file (CALYVANE_WALLPAPER_BASE), so the engine's
// modules are transformed and its dependencies pre-bundled once for the
// whole run instead of once per file.
//   node tests/e2e/wallpaper/run.mjs [node --test options...] files...
import { spawn } from 'node:child_process';
import { startWallpaperServer } from './server.mjs';

const srv = await startWallpaperServer();
const child = spawn(process.execPath, ['--test', ...process.argv.slice(2)], {
  stdio: 'inherit',
  env: { ...process.env, CALYVANE_WALLPAPER_BASE: srv.base },
});
const stop = (signal) => child.kill(signal);
process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGINT', () => stop('SIGINT'));
const [code, signal] = await new Promise((done) => child.on('exit', (c, s) => done([c, s])));
await srv.close();
process.exit(code ?? (signal ? 1 : 0));
