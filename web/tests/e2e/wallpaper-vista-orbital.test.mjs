// The orbital vista in Chromium: the four surface types bake to distinct,
// structured maps; the rig seen from the hold camera shows the planet's limb,
// its blue air rim and the moon; at the exit it is stitched onto the flight's
// pose, leaves the frame and is hidden. Screenshots are kept as test artefacts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useWallpaper } from './wallpaper/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '../../../test-artifacts');
// SwiftShader: Mesa's software rasteriser takes minutes to build the vista's
// bake programs, and the scene keeps vistas off there unless asked.
const env = useWallpaper({ gl: 'swiftshader' });

const save = (name, dataUrl) => writeFileSync(join(ARTIFACTS, name), Buffer.from(dataUrl.split(',')[1], 'base64'));

describe('orbital vista', () => {
  for (const run of [
    { name: 'terran-signature', kind: 0, shot: 0, icy: true, sector: 3, maps: true },
    { name: 'gas-close', kind: 3, shot: 3, icy: false, sector: 5, maps: false },
  ]) {
    test(`bakes, holds and leaves (${run.name})`, { timeout: 180000 }, async () => {
      const page = await env.browser.context.newPage();
      try {
        await page.goto(`${env.srv.base}/index.html`);
        const r = await page.evaluate(async (opts) => {
          const { runOrbital } = await import('/tests/e2e/wallpaper/vistaOrbital.ts');
          return runOrbital(opts);
        }, run);
        mkdirSync(ARTIFACTS, { recursive: true });
        save(`vista-orbital-hold-${run.name}.png`, r.hold.png);
        save(`vista-orbital-exit-${run.name}.png`, r.exit.png);

        if (run.maps) {
          for (const m of r.maps) save(`vista-orbital-surf-${m.type}.png`, m.png);
          save('vista-orbital-norm.png', r.norm.png);
          // Surface maps: structured (not flat), and the four types look different.
          for (const m of r.maps) assert.ok(m.sd > 6, `type ${m.type} has structure (sd ${m.sd.toFixed(1)})`);
          const [terran, lava, ice, gas] = r.maps.map((m) => m.mean);
          assert.ok(terran[2] > terran[0], `terran reads blue (${terran.map(Math.round)})`);
          assert.ok(lava[0] > lava[2] && lava[0] + lava[1] + lava[2] < terran[0] + terran[1] + terran[2] + 60, `lava reads dark red (${lava.map(Math.round)})`);
          assert.ok(ice[0] + ice[1] + ice[2] > 3 * 110 && ice[2] > ice[0], `ice reads pale blue (${ice.map(Math.round)})`);
          assert.ok(gas[0] > gas[2], `gas reads tan (${gas.map(Math.round)})`);
          // The relief map is a normal map: blue-dominant around the neutral value, with relief.
          assert.ok(r.norm.mean[2] > 200 && r.norm.sd > 0.5, `relief ${r.norm.mean.map(Math.round)} sd ${r.norm.sd}`);
        }
        // Hold: the shot is the pinned one and is logged.
        assert.equal(r.hold.comp.framing, run.shot);
        assert.match(r.hold.logs[0], new RegExp(`^orbital vista: shot ${run.shot} side -?1 moonR \\d+$`));
        // The planet sits low in the frame, drawn over much of its disc (the night side is dim,
        // not black), while the sky above stays open.
        assert.ok(r.hold.centreY < 0, `planet centre below the frame centre (${r.hold.centreY})`);
        assert.ok(r.hold.planetPx > 0.5 * Math.min(r.hold.discPx, r.hold.total / 2), `planet ${r.hold.planetPx} px of ${Math.round(r.hold.discPx)}`);
        assert.ok(r.hold.lit > 0.04 * r.hold.total, `lit ${r.hold.lit}/${r.hold.total}`);
        assert.ok(r.hold.top < 0.5, `the top row is open sky (${r.hold.top})`);
        assert.ok(r.hold.bluish > 40, `a blue air rim (${r.hold.bluish} px)`);
        assert.ok(r.hold.moonPx > 30, `the moon is drawn (${r.hold.moonPx} px)`);

        // Exit: stitched onto the flight without a jump, gone from the frame before it is hidden.
        assert.equal(r.exit.fade0, 0);
        assert.ok(r.exit.stitchAngle < 1e-4 && r.exit.stitchShift < 1e-3, `stitch ${r.exit.stitchAngle} ${r.exit.stitchShift}`);
        assert.ok(r.exit.fadeMid === 1 && r.exit.fadeEnd === 1);
        assert.equal(r.exit.lateLit, 0, 'nothing of the rig is in the frame just before it is hidden');
        assert.ok(r.exit.hiddenAfter);
        assert.match(r.allocError ?? '', /^orbital vista: the device cannot render to half-float maps$/);
      } finally {
        await page.close();
      }
    });
  }
});
