// Shared set-up of the wallpaper page tests: one Vite server and one
// browser context per test file (in a Chromium of the run's pool when run.mjs
// started one), the fake host, and frame figures by the page's rule.
import { after, before } from 'node:test';
import { launchChromium } from '../support/browser.mjs';
import { startWallpaperServer } from './server.mjs';
export { openWithFakeHost, waitFor } from './fakeHost.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Registers the server and browser of a test file; read them through the
 * returned object. `gl` names the browser's WebGL back end (browser.mjs).
 */
export function useWallpaper({ gl = 'mesa' } = {}) {
  const env = { srv: null, browser: null };
  before(async () => {
    env.srv = await startWallpaperServer();
    env.browser = await launchChromium([], { gl });
  });
  after(async () => {
    await env.browser?.close();
    await env.srv?.close();
  });
  return env;
}

export const boots = (host) => host.of('__calyvane:booting').length;
export const probe = (host) => host.page.evaluate(() => window.__engine.api.probe());

/** Frame figures by the page's own rule (its thumbnail check), plus a coarse signature. */
export async function frameStats(page) {
  const b64 = (await page.screenshot({ type: 'png' })).toString('base64');
  return page.evaluate(async (data) => {
    const { litShare } = await import('/src/js/wallpaper-bridge.ts');
    const blob = await (await fetch('data:image/png;base64,' + data)).blob();
    const img = await createImageBitmap(blob);
    const h = Math.max(1, Math.round((640 * img.height) / img.width));
    const c = new OffscreenCanvas(640, h);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, 640, h);
    const px = g.getImageData(0, 0, 640, h).data;
    const { lit, total } = litShare(px);
    const s = new OffscreenCanvas(64, 36);
    const sg = s.getContext('2d');
    sg.drawImage(img, 0, 0, 64, 36);
    const sig = Array.from(sg.getImageData(0, 0, 64, 36).data.filter((_, i) => i % 4 !== 3));
    return { lit, total, sig, px: Array.from(px.filter((_, i) => i % 4 !== 3)) };
  }, b64);
}
export const meanDiff = (a, b) => a.reduce((s, v, i) => s + Math.abs(v - b[i]), 0) / a.length;

/**
 * A browser whose workers get no WebGL on an OffscreenCanvas (the page's own
 * canvases keep it): every module worker first loads a patch that refuses
 * the WebGL contexts, then its real entry.
 */
export function workersWithoutWebGL() {
  const Real = window.Worker;
  const blob = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  const patch = blob(
    'const get = OffscreenCanvas.prototype.getContext;' +
      'OffscreenCanvas.prototype.getContext = function (type, attrs) { return /webgl/i.test(type) ? null : get.call(this, type, attrs); };',
  );
  window.Worker = class extends Real {
    constructor(url, opts) {
      super(blob(`import ${JSON.stringify(patch)}; import ${JSON.stringify(new URL(String(url), location.href).href)};`), opts);
    }
  };
}

/**
 * A page-side script: calls `onPost(text)` with each message the page posts
 * to its host, in the task that posts it, before the host gets it. Pass it
 * with its handler as an init script: `(${watchPosts})(${handler})`.
 */
export function watchPosts(onPost) {
  const chrome = window.chrome || {};
  let webview;
  Object.defineProperty(chrome, 'webview', {
    configurable: true,
    get: () => webview,
    set: (v) => {
      const post = v.postMessage;
      v.postMessage = (m) => {
        onPost(String(m));
        return post(m);
      };
      webview = v;
    },
  });
  window.chrome = chrome;
}
