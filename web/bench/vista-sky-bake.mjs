// Time of one vista panorama bake in headless Chromium on SwiftShader, at both
// sizes of the resolution rule, after a warm-up bake has compiled the program
// (as the run's deferred warm-up does), and the first bake's compile cost.
// Not run by the tests:
//   node bench/vista-sky-bake.mjs [repeats]
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';

const repeats = Number(process.argv[2] || 3);
const srv = await startWallpaperServer();
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.goto(`${srv.base}/index.html`);
  const r = await page.evaluate(async (n) => (await import('/tests/e2e/wallpaper/vistaSky.ts')).timeBakes(n), repeats);
  console.log(`vista sky, first bake (program compile) ${r.first.toFixed(0)} ms`);
  console.log(`vista sky, surface landing with every body, 2048x1024: ${r['2048x1024'].toFixed(0)} ms (median of ${repeats})`);
  console.log(`vista sky, surface landing with every body, 4096x2048: ${r['4096x2048'].toFixed(0)} ms (median of ${repeats})`);
} finally {
  await browser.close();
  await srv.close();
}
