#!/usr/bin/env node
// Captures the hero frame (the background of the popup and of the Space
// panel's hero card) from the wallpaper page itself: the lite engine on a
// fixed seed, flown a little way in, one presented frame taken through the
// page's own capture hook and encoded as a 1280x720 JPEG of about 95 KB;
// then the blurred copy that the popup's glass surfaces show in place of a
// live backdrop blur (see `blurredCopy`).
// Run it by hand (`node tools/capture-hero-frame.mjs`) and commit both files;
// `node tools/capture-hero-frame.mjs --blurred-only` remakes only the blurred
// copy from the committed frame.
import { spawnSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../tests/e2e/support/browser.mjs';
import { startWallpaperServer } from '../tests/e2e/wallpaper/server.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const FRAME = join(web, 'src/ui/design/hero-frame.jpg');
const BLURRED = join(web, 'src/ui/design/hero-frame-blurred.jpg');

// The frame as the glass surfaces' 28 px blur shows it at the compact popup's
// size (780x660, where the covering frame is drawn at 0.92 of its pixels):
// a 320x180 copy (a quarter of the frame's width) blurred with a standard
// deviation of 28 / 0.92 / 4 = 7.6 of its pixels. Blurred that far it loses
// nothing to the small size, and weighs about 1.5 KB.
function blurredCopy() {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-i', FRAME, '-vf', 'scale=320:180:flags=area,gblur=sigma=7.6',
    '-frames:v', '1', '-q:v', '4', '-bitexact', '-f', 'image2', BLURRED]);
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
  console.log(`blurred copy written: ${spawnSync('stat', ['-c', '%s', BLURRED]).stdout.toString().trim()} bytes`);
}

if (process.argv[2] === '--blurred-only') {
  blurredCopy();
  process.exit(0);
}

const SEED = process.argv[2] || 'orion-1c2d3e4f';
const AT_SECONDS = Number(process.argv[3] || 40);

const srv = await startWallpaperServer();
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(srv.pageUrl(`seed=${encodeURIComponent(SEED)}&quality=high&warmlaps=0`), { timeout: 180000 });
  await page.waitForFunction(() => window.__engine && window.__engine.api && window.__engine.api.ff, null, { timeout: 180000 });
  const png = await page.evaluate(async (t) => {
    window.__engine.api.ff(t);
    return new Promise((resolve) => {
      window.__calyvane_captureNextFrame = (canvas) => resolve(canvas.toDataURL('image/png'));
    });
  }, AT_SECONDS);
  const input = Buffer.from(png.split(',')[1], 'base64');
  const out = FRAME;
  // The quality that lands near 95 KB for a typical frame.
  for (const q of [3, 4, 5, 6, 8, 10]) {
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'png_pipe', '-i', '-', '-vf', 'scale=1280:720',
      '-frames:v', '1', '-q:v', String(q), '-bitexact', '-f', 'image2', out], { input });
    if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
    const size = spawnSync('stat', ['-c', '%s', out]).stdout.toString().trim();
    if (Number(size) <= 110_000) {
      console.log(`hero frame written: seed ${SEED} at ${AT_SECONDS} s, ${size} bytes (q ${q})`);
      blurredCopy();
      break;
    }
  }
} finally {
  await browser.close();
  await srv.close();
}
