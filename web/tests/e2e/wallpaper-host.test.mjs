// The wallpaper page and its host: the message transcript, nonces, pause and the engine switch.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { boots, frameStats, meanDiff, openWithFakeHost, probe, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const env = useWallpaper();

describe('wallpaper page with a fake host', () => {
  test('boot transcript, beats and nonces that fire at most once over 15 pushes', { timeout: 240000 }, async () => {
    const settings = { scene: { seed: 'calyvane', engine: 'lite', flyToHero: 5, captureFrame: 3, freezeFrame: 2 } };
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&warmlaps=0'), { settings, viewport: { width: 640, height: 360 } });
    try {
      assert.ok(await waitFor(() => host.of('__calyvane:alive:').length >= 4 && host.pushes >= 15, 60000), 'page beats');
      const msgs = host.messages.map((m) => m.msg);
      assert.equal(msgs[0], 'wallpaper-ready');
      assert.equal(msgs[1], '__calyvane:booting');
      assert.match(msgs[2], /^__calyvane:log:boot engine=lite seed=calyvane webgpu=(true|false) href=/);
      const firstAlive = msgs.findIndex((m) => m.startsWith('__calyvane:alive:'));
      assert.ok(msgs.findIndex((m) => m.includes('[lite] lite engine ready, seed=297101754')) < firstAlive);
      // A first snapshot that carries the nonces does nothing; "lite" on a lite page does not reload.
      assert.equal(boots(host), 1);
      assert.equal(host.of('__calyvane:save-frame:').length, 0);
      assert.equal(host.of('__calyvane:frozen-frame:').length, 0);
      assert.ok(!host.logs().some((l) => l.includes('fly hero')));
      assert.equal(await host.page.evaluate(() => localStorage.getItem('calyvane-engine')), 'lite');

      // The next change of each nonce acts once, however often it is pushed.
      host.settings = { scene: { ...settings.scene, flyToHero: 6, captureFrame: 4 } };
      await host.burst(15);
      assert.ok(await waitFor(() => host.of('__calyvane:save-frame:').length >= 1, 5000));
      await sleep(500);
      const saved = host.of('__calyvane:save-frame:');
      assert.equal(saved.length, 1);
      assert.match(saved[0].msg, /^__calyvane:save-frame:data:image\/png;base64,/);
      assert.equal(host.logs().filter((l) => l === '[lite] fly hero (in place)').length, 1);

      // Paused: beats go on, the simulation stands; a freeze frame presents one frame and stays paused.
      await host.push('__calyvane:pause');
      await sleep(300);
      const t0 = (await probe(host)).simT;
      const beatsBefore = host.of('__calyvane:alive:').length;
      host.settings = { scene: { ...host.settings.scene, freezeFrame: 3 } };
      await host.burst(5);
      assert.ok(await waitFor(() => host.of('__calyvane:frozen-frame:').length >= 1, 5000));
      await sleep(2500);
      assert.equal(host.of('__calyvane:frozen-frame:').length, 1);
      const t1 = (await probe(host)).simT;
      assert.ok(t1 - t0 < 0.2, `paused page stepped ${t1 - t0} s`);
      assert.ok(host.of('__calyvane:alive:').length >= beatsBefore + 2, 'paused page keeps beating');

      // Beats at most once a second.
      const alive = host.of('__calyvane:alive:').map((m) => m.t);
      for (let i = 1; i < alive.length; i++) assert.ok(alive[i] - alive[i - 1] >= 900, `beats ${alive[i] - alive[i - 1]} ms apart`);

      // Gestures reach the engine and are logged back.
      await host.push('__calyvane:resume');
      await host.push('__calyvane:gesture:ctrlwheel:0.1:0.2:120');
      assert.ok(await waitFor(() => host.logs().some((l) => l === '[lite] cruise → 110 (trim 1.162, ctrl+wheel)'), 3000));
      assert.ok(host.logs().includes('[gesture] page received ctrlwheel 0.1 0.2 120'));
      assert.equal(boots(host), 1);

      // The seed thumbnail: a lit frame scaled to 640 wide, as JPEG, about 9 s after the seed arrived.
      assert.ok(await waitFor(() => host.of('__calyvane:seed-thumb:').length >= 1, 20000), 'seed thumbnail');
      assert.match(host.of('__calyvane:seed-thumb:')[0].msg, /^__calyvane:seed-thumb:calyvane:data:image\/jpeg;base64,/);
      assert.ok(host.logs().some((l) => /^\[seed-thumb\] posted calyvane \(\d+ chars\)$/.test(l)));

      // A lost graphics context stops the beats, so the host's watchdog reloads the page.
      await host.page.evaluate(() => document.getElementById('webglCanvas').getContext('webgl2').getExtension('WEBGL_lose_context').loseContext());
      assert.ok(await waitFor(() => host.logs().includes('[lite] GPU context lost — heartbeat stopped, waiting for the host to reload'), 5000));
      const beatsAtLoss = host.of('__calyvane:alive:').length;
      await sleep(2500);
      assert.equal(host.of('__calyvane:alive:').length, beatsAtLoss);

      // The page loads nothing from outside its own server.
      const origin = new URL(host.page.url()).origin;
      const foreign = host.requests.filter((u) => !u.startsWith(origin + '/') && !u.startsWith('data:'));
      assert.deepEqual(foreign, []);
    } finally {
      await host.page.close();
    }
  });

  test('engine switch: unknown names fall back once, a real switch reloads once', { timeout: 240000 }, async () => {
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=x&warmlaps=0'), {
      settings: { scene: { engine: 'vulkan' } },
      viewport: { width: 320, height: 180 },
    });
    try {
      assert.ok(await waitFor(() => host.pushes >= 15, 120000));
      assert.equal(boots(host), 1, 'an unknown engine with nothing pinned does not reload');
      host.settings = { scene: { engine: 'mesh' } };
      host.burst(15);
      assert.ok(await waitFor(() => boots(host) >= 2, 120000));
      assert.ok(await waitFor(() => host.pushes >= 45, 120000));
      await sleep(500);
      assert.equal(boots(host), 2);
      assert.equal(new URL(host.page.url()).searchParams.get('engine'), 'mesh');
      assert.ok(host.logs().some((l) => l.startsWith('engine switch → reload (want=mesh ')));
      host.settings = { scene: { engine: 'vulkan' } };
      host.burst(15);
      assert.ok(await waitFor(() => boots(host) >= 3, 120000));
      assert.ok(await waitFor(() => host.pushes >= 75, 120000));
      await sleep(500);
      assert.equal(boots(host), 3, 'falls back to the default engine once, then holds');
      assert.equal(new URL(host.page.url()).searchParams.get('engine'), null);
      assert.equal(await host.page.evaluate(() => localStorage.getItem('calyvane-engine')), null);
    } finally {
      await host.page.close();
    }
  });
});
