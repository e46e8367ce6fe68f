// The wallpaper page as the shell serves it (the embedded bundle under its
// content security policy): it boots, beats and saves a frame without a
// policy violation. Skipped when the asset table was not built.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './support/browser.mjs';
import { assetServerPath, startAssetServer } from './support/asset-server.mjs';
import { openWithFakeHost, waitFor } from './wallpaper/fakeHost.mjs';

const skip = !assetServerPath() || process.env.CALYVANE_WEB_EMBEDDED === '0' ? 'the embedded asset table was not built' : false;

describe('served wallpaper page', { skip, timeout: 240_000 }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startAssetServer();
    browser = await launchChromium();
    await browser.context.addInitScript(`
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__violations.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
      });`);
  });
  after(async () => {
    await browser?.close();
    server?.stop();
  });

  test('boots the lite engine, beats, bakes a wall tile and saves a frame under the served policy', async () => {
    // The tile pin turns the wall on here (software GL would leave it off), so
    // the tile baker's worker starts and bakes under the policy too.
    const host = await openWithFakeHost(browser.context, `${server.origin}/wallpaper.html?seed=calyvane&warmlaps=0&quality=low&tile=128`, {
      settings: { scene: { seed: 'calyvane', quality: 'low', captureFrame: 0 } },
      viewport: { width: 320, height: 180 },
    });
    const policyErrors = [];
    host.page.on('console', (m) => {
      if (/Content Security Policy|Trusted ?Type|unsafe-eval/i.test(m.text())) policyErrors.push(m.text());
    });
    try {
      assert.ok(await waitFor(() => host.of('__calyvane:alive:').length >= 2, 60000), 'page beats');
      // The worker's script address passes the page's policy; the renderer compiles no code at run time.
      await host.page.evaluate(() => window.__engine.api.ff(4));
      assert.ok(await waitFor(() => host.logs().some((l) => /^\[lite\] backdrop tile \S+( \[[^\]]*\])*: 128x72 /.test(l)), 90000),
        `a wall tile is baked: ${host.logs().filter((l) => l.includes('backdrop')).join(' | ')}`);
      host.settings = { scene: { seed: 'calyvane', quality: 'low', captureFrame: 1 } };
      await host.burst(3);
      assert.ok(await waitFor(() => host.of('__calyvane:save-frame:').length === 1, 5000));
      assert.deepEqual(await host.page.evaluate(() => window.__violations), []);
      assert.deepEqual(policyErrors, []);
      assert.ok(host.logs().includes('[lite] lite engine ready, seed=297101754, cruise=95'));
      // The page logger is part of the build, published for modules without the engine's callback.
      await host.page.evaluate(() => window.logger.child('SKY').warn('x', { a: 1 }));
      assert.ok(await waitFor(() => host.logs().includes('[warn] SKY: x {"a":1}'), 5000));
      const origin = new URL(host.page.url()).origin;
      assert.deepEqual(host.requests.filter((u) => !u.startsWith(origin + '/') && !u.startsWith('data:')), []);
    } finally {
      await host.page.close();
    }
  });
});
