// Frames per second of the mesh and demo engines at 640x360 in headless
// Chromium on SwiftShader, at the lowest tier (quality low on WebGL 2: the
// tier-0 sky) and, for comparison, with the full scene (quality high).
// Not run by the tests:
//   node bench/engines-fps.mjs [seconds] [engine ...]
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';
import { openWithFakeHost } from '../tests/e2e/wallpaper/fakeHost.mjs';

const seconds = Number(process.argv[2] || 10);
const engines = process.argv.slice(3).length ? process.argv.slice(3) : ['mesh', 'demo'];
const srv = await startWallpaperServer();
const browser = await launchChromium();
try {
  for (const engine of engines) {
    for (const quality of ['low', 'high']) {
      const h = await openWithFakeHost(browser.context, srv.pageUrl(`engine=${engine}&seed=calyvane`), {
        settings: { scene: { seed: 'calyvane', engine, quality } },
        viewport: { width: 640, height: 360 },
      });
      await h.page.waitForFunction(() => window.__engine?.engine?.api && window.__engine.engine.api.probe().frames > 3, null, { timeout: 180000 });
      // Let shader compilation and the first frames settle.
      await h.page.waitForTimeout(3000);
      const r = await h.page.evaluate(async (ms) => {
        const e = window.__engine.engine;
        const f0 = e.api.probe().frames;
        const t0 = performance.now();
        await new Promise((res) => setTimeout(res, ms));
        const p = e.api.probe();
        return { frames: p.frames - f0, ms: performance.now() - t0, tier0: p.tier0, preset: p.preset };
      }, seconds * 1000);
      const fps = (r.frames / r.ms) * 1000;
      console.log(`${engine} engine, quality ${quality} (${r.tier0 ? 'tier-0 sky' : `full scene, preset ${r.preset}`}), 640x360: ${fps.toFixed(1)} fps over ${(r.ms / 1000).toFixed(1)} s`);
      await h.page.close();
    }
  }
} finally {
  await browser.close();
  await srv.close();
}
