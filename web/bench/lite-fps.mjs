// Frames per second of the lite engine at its lowest tier (quality=low) at
// 640x360 in headless Chromium on SwiftShader. Not run by the tests:
//   node bench/lite-fps.mjs [seconds] [planet type] [--wall] [--tile=512] [--layers[=names]] [--vista] [--query=name=value&...]
// With a planet type (terran, gas, ...) every sector holds a hero system of
// that type and the figure is taken with the camera in its dwell.
// Without --wall the figure is taken without the backdrop wall (software
// rendering has none) and with the gas planes off; with --wall the tile pin
// turns the wall on and the figure is taken with the wall shown and the gas
// planes flying (a 512-wide tile unless --tile says otherwise, baked before
// measuring: the bake itself is no part of the frame cost).
// --layers adds what each layer of the picture costs (the wall, the gas
// planes, the billboard, the dome, the star shells, the dust and the rest,
// and the wall and gas together), measured as back-to-back renders of the
// same frame with that layer left out; --layers=wall,gas,... names the ones
// to measure alone.
// With --vista the figure is taken during a planet-side vista's hold, pinned
// mid-walk (a surface landing; add --query=forceorbital=1 for an orbital one).
// --query adds URL pins (for example --query=tile=3840&flygas=always: the wall
// and gas forced on with a product tile that bakes while the figure is taken).
// The render scale stays at full size (auto-degrade off) and there is no frame
// cap, so the figure is what the renderer sustains for this window size.
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';

const args = process.argv.slice(2);
const withWall = args.includes('--wall');
const withVista = args.includes('--vista');
const layersArg = args.find((a) => a === '--layers' || a.startsWith('--layers='));
const withLayers = !!layersArg;
const layerSets = layersArg?.includes('=') ? layersArg.slice('--layers='.length).split(',') : null;
const tileW = Number(args.find((a) => a.startsWith('--tile='))?.slice('--tile='.length) ?? 512);
const pos = args.filter((a) => !a.startsWith('--'));
const extra = args.find((a) => a.startsWith('--query='))?.slice('--query='.length) ?? '';
const seconds = Number(pos[0] || 10);
const heroType = pos[1] || null;
const srv = await startWallpaperServer();
const { context, close } = await launchChromium();
try {
  const page = await context.newPage();
  await page.setViewportSize({ width: 640, height: 360 });
  const hero = heroType ? `&forcetype=${encodeURIComponent(heroType)}&flyto=1&keyin=0` : '';
  const wall = withWall ? `&tile=${tileW}&flygas=always` : '&flygas=off';
  const vista = withVista ? (/forceorbital=/.test(extra) ? '&forcetype=vista' : '&forcetype=vista&forceorbital=0') : '';
  await page.goto(srv.pageUrl('seed=calyvane&quality=low&warmlaps=0' + hero + wall + vista + (extra ? '&' + extra : '')), { timeout: 300000 });
  await page.waitForFunction(() => window.__engine?.api?.probe, null, { timeout: 120000 });
  if (withWall) {
    // The first tile is asked for once the wall plane is 3 s old; then the gas planes recycle into view.
    await page.evaluate(() => window.__engine.api.ff(4));
    await page.waitForFunction(() => window.__engine.api.probe().wall?.cur, null, { timeout: 600000, polling: 1000 });
    await page.evaluate(() => window.__engine.api.ff(60));
    const p = await page.evaluate(() => window.__engine.api.probe());
    console.log(`wall ${p.wall.cur} opacity ${p.wall.opacity.toFixed(2)}, gas planes drawn ${p.gas.visible}, billboard ${p.bill.cur}`);
  } else {
    // Past the wall plane's first 3 s, when a wall would ask for its first
    // tile, and on to the moment the wall figure is taken at.
    await page.evaluate(() => window.__engine.api.ff(4));
    await page.evaluate(() => window.__engine.api.ff(60));
    const p = await page.evaluate(() => window.__engine.api.probe());
    console.log(`wall ${p.wall.visible ? 'shown' : 'off'}, gas planes ${p.gas.built ? 'built' : 'not built'} (${p.gas.visible} drawn), tile worker ${p.wall.baking ? 'baking' : 'idle'}`);
  }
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
  if (withVista) {
    // The hold is pinned on every frame: the figure is the landing's steady cost, not its bake.
    const tv = await page.evaluate(() => window.__engine.api.showVistaHold());
    await page.evaluate(() => window.__engine.api.ff(0.1));
    const t = await page.evaluate(() => window.__engine.api.vistaTimings());
    console.log(`vista hold pinned at ${Number(tv).toFixed(2)} s of ${t.hold.toFixed(1)} (pal ${t.pal}, ${t.form}, ${t.surface ? 'surface' : 'orbit'}), bake ${Math.round(t.lastBakeMs)} ms`);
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
  if (withLayers) {
    // What each layer costs: back-to-back renders with that layer left out,
    // interleaved over three rounds (a shared machine's load drifts) and the
    // median taken; "wall+gas" leaves both out, the same frame without them.
    const sets = [[], ['wall', 'gas'], ['wall'], ['gas'], ['bill'], ['dome'], ['stars'], ['dust'], ['rest']].filter((h) => !layerSets || h.length !== 1 || layerSets.includes(h[0]));
    const runs = sets.map(() => []);
    for (let round = 0; round < 3; round++) {
      for (const [i, hide] of sets.entries()) runs[i].push(await page.evaluate((h) => window.__engine.api.bench(30, h), hide));
    }
    const med = (a, f) => a.map(f).sort((x, y) => x - y)[1];
    const all = med(runs[0], (r) => r.msPerFrame);
    const allGpu = med(runs[0], (r) => r.gpuMedianMs);
    console.log(`  layers: all ${all.toFixed(1)} ms per frame (GPU ${allGpu.toFixed(1)}, ${runs[0][0].calls} calls)`);
    for (const [i, hide] of sets.entries()) {
      if (!i) continue;
      const ms = med(runs[i], (r) => r.msPerFrame);
      const gpu = med(runs[i], (r) => r.gpuMedianMs);
      console.log(`    without ${hide.join('+').padEnd(8)} ${ms.toFixed(1)} ms (GPU ${gpu.toFixed(1)}): costs ${(all - ms).toFixed(1)} ms (GPU ${(allGpu - gpu).toFixed(1)})`);
    }
  }
  const fps = (result.frames / result.ms) * 1000;
  const iso = await page.evaluate(() => window.__engine.api.bench(120));
  console.log(`lite engine${heroType ? ` with a ${heroType} hero system in view` : ''}${withWall ? ' with wall and gas' : ''}${withVista ? ' in a vista hold' : ''}, tier 0, ${result.buf[0]}x${result.buf[1]}: ${fps.toFixed(1)} fps over ${(result.ms / 1000).toFixed(1)} s` +
    ` (engine fps ${(await page.evaluate(() => window.__engine.fps))?.toFixed(1)}, draw calls ${result.stats.calls}, gpuMs ${result.stats.gpuMs.toFixed(2)})`);
  console.log(`  back-to-back renders: ${iso.msPerFrame.toFixed(2)} ms per frame (${(1000 / iso.msPerFrame).toFixed(1)} fps), GPU median ${iso.gpuMedianMs.toFixed(2)} ms over ${iso.samples} samples`);
} finally {
  await close();
  await srv.close();
}
