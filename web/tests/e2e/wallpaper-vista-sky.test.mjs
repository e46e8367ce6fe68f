// The vista sky in Chromium, baked small: bodies in front of the
// sun hide its disc, a set sun leaves only its glow, a ring's near half crosses
// its moon and the far half stays hidden, air softens low bodies, and the dome
// draws the panorama; panoramas and the dome view kept in test-artifacts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useWallpaper } from './wallpaper/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '../../../test-artifacts');
const env = useWallpaper();

describe('vista sky', () => {
  test('the panorama composites its bodies in order and the dome draws it', { timeout: 240000 }, async () => {
    const page = await env.browser.context.newPage();
    const errors = [];
    // The blank page has no icon; every other error (a shader log above all) fails the test.
    page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && errors.push(m.text()));
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await page.setViewportSize({ width: 320, height: 180 });
      await page.goto(`${env.srv.base}/index.html`);
      const r = await page.evaluate(async () => {
        const { runVistaSky } = await import('/tests/e2e/wallpaper/vistaSky.ts');
        return runVistaSky();
      });
      mkdirSync(ARTIFACTS, { recursive: true });
      for (const [name, url] of Object.entries(r.pngs)) {
        writeFileSync(join(ARTIFACTS, `vista-sky-${name}.png`), Buffer.from(url.split(',')[1], 'base64'));
      }
      if (process.env.VISTA_SKY_DEBUG) console.log(JSON.stringify({ ...r, pngs: undefined }));
      assert.deepEqual(errors, [], 'the programs compile and run without errors');
      assert.ok(r.finite, 'every texel is a finite colour');

      const { sun } = r;
      assert.ok(sun.open > 2, `the open sun is a bright disc (${sun.open})`);
      assert.ok(sun.moon < 0.6 && sun.giant < 0.6, `a moon or the giant in front hides it (${sun.moon}, ${sun.giant})`);

      const { set } = r;
      assert.ok(set.maxRisen > 2.5, `a risen sun shows its disc (${set.maxRisen})`);
      assert.ok(set.maxSet < 1.2, `a set sun shows no disc (${set.maxSet})`);
      assert.ok(set.toward > set.away + 0.05, `its wide glow stays toward it (${set.toward} vs ${set.away})`);

      const { ring } = r;
      assert.ok(ring.nearOnDisc[0] > 3 && ring.nearOnDisc[1] > 0.1, `the near half crosses the disc ${JSON.stringify(ring)}`);
      assert.ok(ring.farOnDisc[0] > 3 && ring.farOnDisc[1] < 1e-3, `the far half never shows through the disc ${JSON.stringify(ring)}`);
      assert.ok(ring.farBeside[0] > 3 && ring.farBeside[1] > 0.1, `the far half shows beside the body ${JSON.stringify(ring)}`);

      assert.ok(r.air.misty < 0.5 * r.air.crisp && r.air.misty > 0, `misty air softens a low moon (${JSON.stringify(r.air)})`);

      const { dome } = r;
      dome.want.forEach((v, c) => assert.ok(Math.abs(dome.drawn[c] - v) <= 14, `the dome shows the panorama ${JSON.stringify(dome)}`));
      assert.ok(Math.max(...dome.grey) - Math.min(...dome.grey) <= 2, `saturation 0 draws grey ${JSON.stringify(dome.grey)}`);
      assert.deepEqual(dome.gone, [255, 0, 0], 'a fully faded dome lets what is behind it through');
      assert.deepEqual(dome.behind, [0, 255, 0], 'a far wall drawn before the dome stays in front of it');
      assert.deepEqual(dome.domeAt, [300, 120, -900], 'the dome follows the camera');

      const { live } = r;
      assert.ok(live.wxVisible && live.sheetsVisible, `weather and sheets are on ${JSON.stringify(live)}`);
      assert.ok(live.changed > 0.02, `curtain, motes and sheets draw over the dome (${live.changed})`);
      assert.ok(live.cleared, 'switched off, they all hide');

      assert.match(r.tooBig, /vista sky: .*exceeds this GPU's texture limit/);
    } finally {
      await page.close();
    }
  });
});
