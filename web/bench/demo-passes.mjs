// Where the demo engine's frame time goes, pass by pass, in headless Chromium
// on SwiftShader: the whole frame, the main node alone (no post chain), the
// post chain, the gas march and one sky bake, each timed to a GPU finish, and
// the main node again with its costly terms switched off one by one.
// Not run by the tests:
//   node bench/demo-passes.mjs [width] [height] [quality] [journey seconds]
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';
import { openWithFakeHost } from '../tests/e2e/wallpaper/fakeHost.mjs';

const width = Number(process.argv[2] || 640);
const height = Number(process.argv[3] || 360);
const quality = process.argv[4] || 'high';
const at = Number(process.argv[5] || 150);
const srv = await startWallpaperServer();
const browser = await launchChromium();
try {
  const h = await openWithFakeHost(browser.context, srv.pageUrl(`engine=demo&seed=calyvane&quality=${quality}`), {
    settings: { scene: { seed: 'calyvane', engine: 'demo', quality } },
    viewport: { width, height },
  });
  await h.page.waitForFunction(() => window.__engine?.engine?.api && window.__engine.engine.api.probe().frames > 2, null, { timeout: 300000 });
  const rows = await h.page.evaluate(async (at) => {
    const e = window.__engine.engine;
    e.setPaused(true);
    await new Promise((r) => setTimeout(r, 300));
    e.api.ff(at - e.t);
    const r = e.renderer;
    const gl = r.backend.gl;
    // A one-pixel read waits for every queued draw (finish alone does not here).
    const px = new Uint8Array(4);
    const sync = () => {
      const fb = gl.getParameter(gl.FRAMEBUFFER_BINDING);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    };
    // Passes of the post chain draw once per animation frame: one timed call a frame.
    const nextFrame = () => new Promise((res) => requestAnimationFrame(() => res()));
    const time = async (fn, n = 3) => {
      await nextFrame();
      fn();
      sync();
      let total = 0;
      for (let i = 0; i < n; i++) {
        await nextFrame();
        const t0 = performance.now();
        fn();
        sync();
        total += performance.now() - t0;
      }
      return total / n;
    };
    const out = [];
    const row = async (name, fn, n) => out.push([name, await time(fn, n)]);
    if (e.fallback) {
      await row('tier-0 frame', () => e.api.drawNow());
      return out;
    }
    await row('whole frame', () => e.api.drawNow());
    await row('main node only', () => r.render(e.scene, e.camera));
    await row('post chain (main node included)', () => e.post.render());
    const gasOnce = () => {
      r.setRenderTarget(e.gasRT);
      r.render(e.gasScene, e.camera);
      r.setRenderTarget(null);
    };
    const gf = e.u.gasFactor.value;
    e.u.gasFactor.value = 1;
    await row('gas march (gas factor forced to 1)', gasOnce);
    e.u.gasFactor.value = gf;
    await row('one sky bake', () => e.bakeSky(e.slotRegion[0], 0), 1);
    const main = () => r.render(e.scene, e.camera);
    const q = e.u.quality.value;
    e.u.quality.value = 0;
    await row('main node, quality 0', main);
    e.u.quality.value = q;
    const saved = e.u.arrays.bodyPos.map((v) => v.w);
    for (const v of e.u.arrays.bodyPos) v.w = 0;
    await row('main node, no bodies', main);
    e.u.arrays.bodyPos.forEach((v, i) => (v.w = saved[i]));
    out.push(['bodies in the slots', e.api.probe().bodies.length]);
    return out;
  }, at);
  console.log(`demo engine, ${width}x${height}, quality ${quality}, journey at ${at} s`);
  for (const [name, ms] of rows) console.log(`  ${name.padEnd(40)} ${ms.toFixed(1).padStart(8)} ms`);
  await h.page.close();
} finally {
  await browser.close();
  await srv.close();
}
