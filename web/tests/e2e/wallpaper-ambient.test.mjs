// The soundscape's graph rendered for real in Chromium: an OfflineAudioContext
// stands in for the live one, so the bed is heard (non-silent) and never clips.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWallpaper } from './wallpaper/harness.mjs';

const env = useWallpaper();

describe('ambient soundscape', () => {
  test('the bed renders audibly under the level ceiling; a silent setting builds nothing', { timeout: 240000 }, async () => {
    const page = await env.browser.context.newPage();
    try {
      const blank = `${env.srv.base}/__calyvane_ambient__`;
      await page.route(blank, (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><title>ambient</title>' }));
      await page.goto(blank);
      const out = await page.evaluate(async () => {
        const { createAmbient } = await import('/src/js/wallpaper-ambient.ts');
        const made = [];
        const amb = createAmbient({
          makeContext: () => {
            const c = new OfflineAudioContext(2, 44100 * 4, 44100);
            made.push(c);
            return c;
          },
          engine: () => ({ state: () => ({ activeEvents: [] }) }),
          setInterval: () => 0,
          setTimeout: () => 0,
        });
        amb.setVolume(0);
        amb.setEnabled(true);
        const silentBuilt = made.length;
        amb.setVolume(1);
        const buf = await made[0].startRendering();
        let peak = 0;
        let sum = 0;
        for (let ch = 0; ch < buf.numberOfChannels; ch++) {
          const d = buf.getChannelData(ch);
          for (let i = 0; i < d.length; i++) {
            peak = Math.max(peak, Math.abs(d[i]));
            sum += d[i] * d[i];
          }
        }
        return { silentBuilt, built: made.length, peak, rms: Math.sqrt(sum / (buf.length * buf.numberOfChannels)) };
      });
      assert.equal(out.silentBuilt, 0, 'volume 0 builds no graph');
      assert.equal(out.built, 1);
      assert.ok(out.rms > 1e-3, `audible: rms ${out.rms}`);
      assert.ok(out.peak < 0.5, `far from clipping: peak ${out.peak}`);
    } finally {
      await page.close();
    }
  });
});
