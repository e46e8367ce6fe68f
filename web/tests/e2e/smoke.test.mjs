import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './support/browser.mjs';

// Both WebGL back ends of the page tests give WebGL 2 drawn on the CPU: a
// machine without Mesa's EGL would otherwise fail the wallpaper's page tests
// with no sign of why.
for (const gl of ['swiftshader', 'mesa']) {
  test(`chromium starts and renders WebGL 2 on the CPU (${gl})`, async () => {
    const { context, close } = await launchChromium([], { gl });
    try {
      const page = await context.newPage();
      await page.setContent('<canvas id="c"></canvas>');
      const renderer = await page.evaluate(() => {
        const g = document.getElementById('c').getContext('webgl2');
        if (!g) return null;
        g.clearColor(1, 0, 0, 1);
        g.clear(g.COLOR_BUFFER_BIT);
        const px = new Uint8Array(4);
        g.readPixels(0, 0, 1, 1, g.RGBA, g.UNSIGNED_BYTE, px);
        const info = g.getExtension('WEBGL_debug_renderer_info');
        return { name: info ? g.getParameter(info.UNMASKED_RENDERER_WEBGL) : '', px: Array.from(px) };
      });
      assert.ok(renderer, 'a WebGL 2 context');
      assert.deepEqual(renderer.px, [255, 0, 0, 255]);
      assert.match(renderer.name, gl === 'mesa' ? /llvmpipe/ : /SwiftShader/);
    } finally {
      await close();
    }
  });
}
