// Frames per second of the lite engine at its lowest tier (quality=low) at
// 640x360 in headless Chromium on SwiftShader. Not run by the tests:
//   node bench/lite-fps.mjs [seconds] [planet type]
// With a planet type (terran, gas, ...) every sector holds a hero system of
// that type and the figure is taken with the camera in its dwell.
// The render scale stays at full size (auto-degrade off) and there is no frame
// cap, so the figure is what the renderer sustains for this window size.
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';

const seconds = Number(process.argv[2] || 10);
const heroType = process.argv[3] || null;
const srv = await startWallpaperServer();
const { context, close } = await launchChromium();
try {
  const page = await context.newPage();
  await page.setViewportSize({ width: 640, height: 360 });
  const hero = heroType ? `&forcetype=${encodeURIComponent(heroType)}&flyto=1&keyin=0` : '';
  await page.goto(srv.pageUrl('seed=calyvane&quality=low&warmlaps=0' + hero), { timeout: 120000 });
  await page.waitForFunction(() => window.__engine?.api?.probe, null, { timeout: 120000 });
  if (heroType) {
    // Fly into the first hero's dwell: the disc stops growing.
    let last = 0;
    for (let i = 0; i < 90; i++) {
      const r = await page.evaluate(() => {
        window.__engine.api.ff(2);
        const h = window.__engine.api.probe().hero;
        return h && h.planet.front ? h.radiusPx : 0;
      });
      if (r > 12 && r < last * 1.01) break;
      last = r;
    }
    console.log('hero in view:', JSON.stringify(await page.evaluate(() => window.__engine.api.probe().hero)));
  }
  await page.evaluate(() => {
    window.__engine.setAutoDegrade(false);
    window.__engine.setFps(0);
  });
  // Let shader compilation and the first frames settle; in the dwell the hero is
  // re-baked denser once, which software GL takes several seconds to finish:
  // wait until the frames flow again.
  await page.waitForTimeout(3000);
  for (let i = 0, t = -1; i < 60; i++) {
    const now = await page.evaluate(() => window.__engine.api.probe().simT);
    if (t >= 0 && now - t > 0.3) break;
    t = now;
    await page.waitForTimeout(1000);
  }
  const result = await page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        let frames = 0;
        const t0 = performance.now();
        const p0 = window.__engine.api.probe();
        const tick = () => {
          frames++;
          if (performance.now() - t0 < ms) requestAnimationFrame(tick);
          else {
            const p1 = window.__engine.api.probe();
            resolve({ frames, ms: performance.now() - t0, buf: p1.buf, simAdvance: p1.simT - p0.simT, stats: window.__engine.api.stats() });
          }
        };
        requestAnimationFrame(tick);
      }),
    seconds * 1000,
  );
  const fps = (result.frames / result.ms) * 1000;
  const iso = await page.evaluate(() => window.__engine.api.bench(120));
  console.log(`lite engine${heroType ? ` with a ${heroType} hero system in view` : ''}, tier 0, ${result.buf[0]}x${result.buf[1]}: ${fps.toFixed(1)} fps over ${(result.ms / 1000).toFixed(1)} s` +
    ` (engine fps ${(await page.evaluate(() => window.__engine.fps))?.toFixed(1)}, draw calls ${result.stats.calls}, gpuMs ${result.stats.gpuMs.toFixed(2)})`);
  console.log(`  back-to-back renders: ${iso.msPerFrame.toFixed(2)} ms per frame (${(1000 / iso.msPerFrame).toFixed(1)} fps), GPU median ${iso.gpuMedianMs.toFixed(2)} ms over ${iso.samples} samples`);
} finally {
  await close();
  await srv.close();
}
