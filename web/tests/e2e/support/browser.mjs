// Starts Debian's Chromium for page tests: headless, no network chatter, a
// fresh profile each time, WebGL 2 on the CPU through SwiftShader.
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
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
];

/** One Chromium that test files connect to (the pool of run-shared.mjs). */
export function launchChromiumServer() {
  return chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: ARGS });
}

/** Claims a free browser of the run's pool: {endpoint, release} or null. */
function claimPooled() {
  const pool = process.env.CALYVANE_CHROMIUM_POOL;
  if (!pool) return null;
  const { dir, endpoints } = JSON.parse(pool);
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

export async function launchChromium(extraArgs = []) {
  const slot = extraArgs.length === 0 ? claimPooled() : null;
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
    args: [...ARGS, ...extraArgs],
  });
  const close = async () => {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
