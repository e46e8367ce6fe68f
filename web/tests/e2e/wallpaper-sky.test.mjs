// The sky panorama in Chromium: every one of the nine sky types adds visible
// structure to the common base (kept side by side as a test artefact), and a
// panorama made ahead of a region border is baked over several frames, with
// the time it really blocked the page in its log line.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openWithFakeHost, probe, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '../../../test-artifacts');
const NAMES = ['minimal', 'galaxy', 'milkyway', 'edge', 'nebula', 'cluster', 'veil', 'darkneb', 'starburst'];

const env = useWallpaper();

describe('sky panorama', () => {
  test('each of the nine sky types shows structure of its own', { timeout: 240000 }, async () => {
    const page = await env.browser.context.newPage();
    try {
      await page.setViewportSize({ width: 960, height: 560 });
      // A page without a script of its own: only the bake program is needed.
      await page.goto(`${env.srv.base}/index.html`);
      const result = await page.evaluate(async (names) => {
        const { bakeSkyTypes } = await import('/tests/e2e/wallpaper/skyTypes.ts');
        return bakeSkyTypes(names);
      }, NAMES);
      mkdirSync(ARTIFACTS, { recursive: true });
      writeFileSync(join(ARTIFACTS, 'sky-types.png'), Buffer.from(result.png.split(',')[1], 'base64'));
      for (const { name, change } of result.out) {
        // Mean change in linear light that the type's own branch makes to the forward view.
        assert.ok(change > 0.0005, `${name} adds too little to the base sky (${change.toFixed(5)})`);
      }
    } finally {
      await page.close();
    }
  });

  test('a panorama made ahead of its border is baked over several frames', { timeout: 240000 }, async () => {
    // Every region with a galaxy billboard, whose map is baked with the set.
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&warmlaps=0&forcesky=galaxy'), {
      settings: { scene: { seed: 'calyvane', cinematics: false } },
      viewport: { width: 480, height: 270 },
    });
    try {
      assert.ok(await waitFor(() => host.of('__calyvane:alive:').length >= 1, 90000), 'page beats');
      // Fly to the sector where the next region's panorama is begun (sector 3 of 5).
      let begun = null;
      for (let i = 0; i < 80 && begun === null; i++) {
        begun = await host.page.evaluate(() => {
          window.__engine.api.ff(5);
          const p = window.__engine.api.probe();
          return typeof p.skyBakePending === 'number' ? p : null;
        });
      }
      assert.ok(begun, 'the next panorama is under way, not finished at once');
      // So is the next region's billboard: its map is drawn in strips over the frames, not in the step.
      assert.equal(begun.nextBillBaking, true, JSON.stringify(begun));
      // Frames advance it part of the way: the bake is spread, not done in one go.
      assert.ok(await waitFor(async () => {
        const p = (await probe(host)).skyBakePending;
        return typeof p === 'number' && p > 0 && p < 1;
      }, 60000), 'frames advance the bake');
      // Flying on to the border completes it, and its line tells the blocked time and the strips.
      const bakes = () => host.logs().filter((l) => /^\[lite\] sky bake \d+ ms \(\d+x\d+, \d+ strips\)$/.test(l));
      const before = bakes().length;
      const until = Date.now() + 120000;
      while (bakes().length === before && Date.now() < until) {
        await host.page.evaluate(() => window.__engine.api.ff(10));
        await sleep(20);
      }
      const line = bakes().at(-1);
      assert.ok(bakes().length > before, `the bake logs its blocked time and strip count: ${JSON.stringify({ probe: await probe(host), lines: host.logs().filter((l) => l.includes('sky bake')) })}`);
      assert.ok(Number(/, (\d+) strips/.exec(line)[1]) > 1, line);
      await sleep(100);
    } finally {
      await host.page.close();
    }
  });
});
