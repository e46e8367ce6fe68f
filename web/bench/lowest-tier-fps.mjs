// Frames drawn per second by each engine at its lowest tier (lite
// quality=low, mesh and demo quality=low: the tier-0 sky on WebGL 2) at
// 640x360 in headless Chromium on SwiftShader, beside an empty three.js
// scene of the same size drawn in the same run (before and after the
// engines, so a machine that got busier shows as a spread). The figure that
// matters is the ratio to the empty scene: the machine is shared and noisy.
// Not run by the tests:
//   node bench/lowest-tier-fps.mjs [seconds]
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';
import { openWithFakeHost, waitFor } from '../tests/e2e/wallpaper/fakeHost.mjs';

const seconds = Number(process.argv[2] || 10);
const VIEW = { width: 640, height: 360 };
const srv = await startWallpaperServer();
const browser = await launchChromium();

async function emptyScene() {
  const page = await browser.context.newPage();
  await page.setViewportSize(VIEW);
  await page.goto(`${srv.base}/index.html`);
  await page.evaluate(async () => {
    document.body.replaceChildren();
    const c = document.createElement('canvas');
    c.style.cssText = 'display:block;width:100vw;height:100vh';
    document.body.append(c);
    const { runEmptyScene } = await import('/bench/empty-three.js');
    window.__empty = runEmptyScene(c);
  });
  await page.waitForTimeout(3000);
  const fps = await page.evaluate(async (ms) => {
    const f0 = window.__empty.frames;
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, ms));
    return ((window.__empty.frames - f0) / (performance.now() - t0)) * 1000;
  }, seconds * 1000);
  await page.close();
  return fps;
}

/**
 * Frames drawn by an engine: its liveness beat carries the count of completed
 * frames and is posted about once a second; the rate is taken between the
 * first and the last beat of the window, on the page's clock.
 */
async function engine(name) {
  const query = `seed=calyvane&quality=low&warmlaps=0${name === 'lite' ? '' : `&engine=${name}`}`;
  const h = await openWithFakeHost(browser.context, srv.pageUrl(query), { settings: null, viewport: VIEW });
  await waitFor(() => h.of('__calyvane:alive:').length >= 2, 300000, 250);
  await h.page.waitForTimeout(3000);
  const from = h.messages.length;
  await h.page.waitForTimeout(seconds * 1000);
  const beats = h.messages.slice(from).filter((m) => m.msg.startsWith('__calyvane:alive:'));
  const n = (m) => Number(m.msg.slice('__calyvane:alive:'.length));
  const fps = beats.length >= 2 ? ((n(beats.at(-1)) - n(beats[0])) / (beats.at(-1).t - beats[0].t)) * 1000 : 0;
  const tier0 = await h.page.evaluate(() => window.__engine?.engine?.api?.probe?.().tier0 ?? null);
  await h.page.close();
  return { fps, tier0 };
}

try {
  const before = await emptyScene();
  const results = {};
  for (const name of ['lite', 'mesh', 'demo']) results[name] = await engine(name);
  const after = await emptyScene();
  const empty = (before + after) / 2;
  console.log(`empty three.js scene, 640x360: ${before.toFixed(1)} fps before, ${after.toFixed(1)} after`);
  for (const [name, r] of Object.entries(results)) {
    const what = name === 'lite' ? 'quality low' : `quality low${r.tier0 ? ', tier-0 sky' : ''}`;
    console.log(`${name} engine (${what}), 640x360: ${r.fps.toFixed(1)} fps = ${(r.fps / empty).toFixed(3)} of the empty scene`);
  }
} finally {
  await browser.close();
  await srv.close();
}
