import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './support/browser.mjs';

test('chromium starts and renders WebGL 2 on the CPU', async () => {
  const { context, close } = await launchChromium();
  try {
    const page = await context.newPage();
    await page.setContent('<canvas id="c"></canvas>');
    const ok = await page.evaluate(() => !!document.getElementById('c').getContext('webgl2'));
    assert.equal(ok, true);
  } finally {
    await close();
  }
});
