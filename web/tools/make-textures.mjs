#!/usr/bin/env node
// Generates the planet-surface textures under public/tex/: seeded value
// noise, encoded as JPEG by ffmpeg. (The hero frame is captured from the
// wallpaper page itself by tools/capture-hero-frame.mjs.)
// Deterministic: the same script and ffmpeg give the same files. Run it by
// hand after changing it (`node tools/make-textures.mjs`) and commit the
// output; the web build only copies the files.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Tileable fractal value noise in [0, 1].
function makeNoise(size, seed, octaves, baseCells) {
  const rand = mulberry32(seed);
  const out = new Float32Array(size * size);
  let amp = 1;
  let total = 0;
  for (let o = 0; o < octaves; o++) {
    const cells = baseCells << o;
    const grid = new Float32Array(cells * cells).map(() => rand());
    for (let y = 0; y < size; y++) {
      const gy = (y / size) * cells;
      const y0 = Math.floor(gy);
      const fy = gy - y0;
      const sy = fy * fy * (3 - 2 * fy);
      for (let x = 0; x < size; x++) {
        const gx = (x / size) * cells;
        const x0 = Math.floor(gx);
        const fx = gx - x0;
        const sx = fx * fx * (3 - 2 * fx);
        const at = (i, j) => grid[(j % cells) * cells + (i % cells)];
        const top = at(x0, y0) * (1 - sx) + at(x0 + 1, y0) * sx;
        const bottom = at(x0, y0 + 1) * (1 - sx) + at(x0 + 1, y0 + 1) * sx;
        out[y * size + x] += (top * (1 - sy) + bottom * sy) * amp;
      }
    }
    total += amp;
    amp *= 0.5;
  }
  for (let i = 0; i < out.length; i++) out[i] /= total;
  return out;
}

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));

function colourMap(size, seed, low, high, octaves = 6, cells = 4) {
  const n = makeNoise(size, seed, octaves, cells);
  const rgb = Buffer.alloc(size * size * 3);
  for (let i = 0; i < n.length; i++) {
    const v = Math.min(1, Math.max(0, (n[i] - 0.2) / 0.6));
    for (let c = 0; c < 3; c++) rgb[i * 3 + c] = clamp(low[c] + (high[c] - low[c]) * v);
  }
  return rgb;
}

// Normal map (OpenGL convention: green up) from the gradient of a height field.
function normalMap(size, seed) {
  const h = makeNoise(size, seed, 6, 8);
  const rgb = Buffer.alloc(size * size * 3);
  const strength = 6;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const at = (i, j) => h[((j + size) % size) * size + ((i + size) % size)];
      const dx = (at(x + 1, y) - at(x - 1, y)) * strength;
      const dy = (at(x, y - 1) - at(x, y + 1)) * strength;
      const len = Math.hypot(dx, dy, 1);
      const i = (y * size + x) * 3;
      rgb[i] = clamp(((-dx / len) * 0.5 + 0.5) * 255);
      rgb[i + 1] = clamp(((-dy / len) * 0.5 + 0.5) * 255);
      rgb[i + 2] = clamp(((1 / len) * 0.5 + 0.5) * 255);
    }
  }
  return rgb;
}

function writeJpeg(path, rgb, width, height, quality) {
  mkdirSync(dirname(path), { recursive: true });
  const r = spawnSync(
    'ffmpeg',
    ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${width}x${height}`, '-i', '-',
     '-frames:v', '1', '-pix_fmt', 'yuvj444p', '-q:v', String(quality), '-bitexact', '-f', 'image2', path],
    { input: rgb },
  );
  if (r.status !== 0) throw new Error(`ffmpeg failed for ${path}: ${r.stderr}`);
}

const S = 512;
writeJpeg(join(web, 'public/tex/rock_col.jpg'), colourMap(S, 11, [70, 62, 56], [150, 140, 128]), S, S, 4);
writeJpeg(join(web, 'public/tex/rock_nrm.jpg'), normalMap(S, 23), S, S, 3);
writeJpeg(join(web, 'public/tex/grass_col.jpg'), colourMap(S, 37, [42, 70, 28], [110, 140, 60], 6, 6), S, S, 4);
writeJpeg(join(web, 'public/tex/snow_col.jpg'), colourMap(S, 53, [200, 208, 220], [250, 252, 255]), S, S, 4);
console.log('textures written');
