// The orbital vista on SwiftShader in headless Chromium, at the lowest tier:
// the rig's load (moon carve and bake), one vista's bakes (2048x1024 surface,
// 1024x512 relief) and the frame rate of the hold at 640x360 (rig only).
// Not run by the tests:
//   node bench/vista-orbital.mjs [seconds]
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';

const seconds = Number(process.argv[2] || 8);
const srv = await startWallpaperServer();
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.goto(`${srv.base}/index.html`);
  const r = await page.evaluate(async (s) => {
    const { benchOrbital } = await import('/tests/e2e/wallpaper/vistaOrbital.ts');
    return benchOrbital(s);
  }, seconds);
  console.log(`orbital vista (tier 0): load ${r.loadMs} ms, bakes ${r.beginMs} ms, hold ${r.fps} fps at 640x360`);
} finally {
  await browser.close();
  await srv.close();
}
