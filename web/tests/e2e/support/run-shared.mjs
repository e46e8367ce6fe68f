// Runs page test files under node:test with one Chromium per test slot
// (--test-concurrency, default 1) started here for the whole run, so a file
// does not pay a browser start of its own (browser.mjs claims one).
// --test-concurrency=auto runs two files at a time where this process may use
// four cores or more, else one: two pages drawing on software GL on two cores
// only take turns, and each waits twice as long.
//   node tests/e2e/support/run-shared.mjs [node --test options...] files...
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromiumServer } from './browser.mjs';

/**
 * Runs node --test with `args`, the pool (drawing WebGL with `gl`, browser.mjs)
 * and `env` added to the environment; resolves to the exit code.
 */
export async function runWithBrowsers(args, env = {}, { gl = 'swiftshader' } = {}) {
  args = args.map((a) => (a === '--test-concurrency=auto' ? `--test-concurrency=${availableParallelism() >= 4 ? 2 : 1}` : a));
  const concurrency = Number(args.find((a) => a.startsWith('--test-concurrency='))?.split('=')[1] || 1);
  const servers = await Promise.all(Array.from({ length: Math.max(1, concurrency) }, () => launchChromiumServer(gl)));
  const dir = mkdtempSync(join(tmpdir(), 'calyvane-chromium-pool-'));
  const pool = JSON.stringify({ dir, gl, endpoints: servers.map((s) => s.wsEndpoint()) });
  const child = spawn(process.execPath, ['--test', ...args], {
    stdio: 'inherit',
    env: { ...process.env, ...env, CALYVANE_CHROMIUM_POOL: pool },
  });
  const stop = (signal) => child.kill(signal);
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  const [code, signal] = await new Promise((done) => child.on('exit', (c, s) => done([c, s])));
  await Promise.all(servers.map((s) => s.close().catch(() => {})));
  rmSync(dir, { recursive: true, force: true });
  return code ?? (signal ? 1 : 0);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  process.exit(await runWithBrowsers(process.argv.slice(2)));
}
