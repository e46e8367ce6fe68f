// Time of one vista terrain bake at the landing size (2048 texels: height,
// drainage, talus, rills, shade and the floor probe, which reads back and so
// waits for the whole chain) in headless Chromium on SwiftShader. Not run by
// the tests:
//   node bench/vista-bake.mjs [bakes per form] [resolution]
// Prints the median steady-state bake per landform and over all of them.
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';

const reps = Number(process.argv[2] || 2);
const res = Number(process.argv[3] || 2048);
const srv = await startWallpaperServer();
const { context, close } = await launchChromium();
try {
  const page = await context.newPage();
  await page.goto(`${srv.base}/index.html`, { timeout: 300000 });
  const r = await page.evaluate(
    async ({ reps, res }) => {
      const { THREE, terrain: T, makeRenderer } = await import('/tests/e2e/wallpaper/vistaGround.ts');
      const renderer = makeRenderer(64, 64);
      const baker = T.createTerrainBaker(renderer);
      baker.warmUp();
      const sun = new THREE.Vector3(0.55, 0.26, -0.8).normalize();
      // The first bake at this size allocates its scratch targets.
      baker.bakeHeight(0.5, T.FORM.hills, sun, 0.5, 0.5, 0, res).dispose();
      const per = {};
      const all = [];
      for (let form = 0; form < T.FORM_COUNT; form++) {
        const ms = [];
        for (let i = 0; i < reps; i++) {
          const t0 = performance.now();
          const rt = baker.bakeHeight(1.3 + i * 2.71, form, sun, 0.5, 0.5, 0, res);
          ms.push(performance.now() - t0);
          rt.dispose();
        }
        per[form] = ms;
        all.push(...ms);
      }
      baker.dispose();
      return { per, all };
    },
    { reps, res },
  );
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  for (const [form, ms] of Object.entries(r.per)) console.log(`form ${form}: ${median(ms).toFixed(0)} ms`);
  console.log(`vista terrain bake at ${res}: median ${median(r.all).toFixed(0)} ms over ${r.all.length} bakes`);
} finally {
  await close();
  await srv.close();
}
