// Starts Debian's Chromium for page tests: headless, no network chatter, a
// fresh profile each time, WebGL 2 on the CPU.
//
// WebGL is drawn by SwiftShader, or (`gl: 'mesa'`) by Mesa's software
// rasteriser through EGL: the rasteriser the wallpaper's own web view gets
// on a machine without a GPU. Mesa draws the scene's pages in a half to two
// thirds of SwiftShader's time (the wallpaper page tests use it), but
// composites the settings pages more slowly and takes minutes to build some
// programs of the planet-side vistas (which the scene keeps off on a
// software rasteriser unless asked).
//
// A run of many test files (run-shared.mjs) starts one Chromium per test slot
// up front and hands their addresses over in CALYVANE_CHROMIUM_POOL; a file
// then claims a free one and gets a context of its own in it (nothing of one
// file's storage is seen by the next), instead of paying a browser start per
// file. Without a pool, or with none free, the file starts its own.
import { chromium } from 'playwright-core';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const CHROMIUM = process.env.CALYVANE_CHROMIUM || '/usr/bin/chromium';

const ARGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/** WebGL back ends by name. */
const GL = {
  mesa: ['--use-gl=angle', '--use-angle=gl-egl', '--ignore-gpu-blocklist'],
  swiftshader: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
};
const argsFor = (gl) => {
  if (!GL[gl]) throw new Error(`unknown WebGL back end: ${gl}`);
  return [...ARGS, ...GL[gl]];
};

/** One Chromium that test files connect to (the pool of run-shared.mjs). */
export function launchChromiumServer(gl = 'swiftshader') {
  return chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: argsFor(gl) });
}

/** Claims a free browser of the run's pool drawing with `gl`: {endpoint, release} or null. */
function claimPooled(gl) {
  const pool = process.env.CALYVANE_CHROMIUM_POOL;
  if (!pool) return null;
  const { dir, endpoints, gl: poolGl } = JSON.parse(pool);
  if (poolGl !== gl) return null;
  for (let i = 0; i < endpoints.length; i++) {
    const lock = join(dir, `slot-${i}`);
    try {
      mkdirSync(lock);
    } catch {
      continue;
    }
    return { endpoint: endpoints[i], release: () => rmSync(lock, { recursive: true, force: true }) };
  }
  return null;
}

export async function launchChromium(extraArgs = [], { gl = 'swiftshader' } = {}) {
  const slot = extraArgs.length === 0 ? claimPooled(gl) : null;
  if (slot) {
    try {
      const browser = await chromium.connect(slot.endpoint, { timeout: 60000 });
      const context = await browser.newContext();
      const close = async () => {
        await context.close().catch(() => {});
        await browser.close().catch(() => {});
        slot.release();
      };
      return { context, close };
    } catch {
      slot.release();
    }
  }
  const profile = mkdtempSync(join(tmpdir(), 'calyvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...argsFor(gl), ...extraArgs],
  });
  const close = async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
