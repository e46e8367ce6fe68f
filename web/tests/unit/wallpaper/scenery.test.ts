import { describe, expect, test } from 'vitest';
import { FloatingOrigin, REBASE_SPAN } from '../../../src/js/space/lite/origin';
import { paniniVS, paniniXJs, spanFor, type MatSpec } from '../../../src/js/space/lite/panini';
import { regionShellPlan, shellTint, universePlan, FAR_STARS } from '../../../src/js/space/lite/stars';
import { skyFragment, skyWidth } from '../../../src/js/space/lite/skyBake';
import { Regions } from '../../../src/js/space/lite/regions';

describe('floating origin', () => {
  test('after days of flight the scene coordinates stay small and exact', () => {
    const o = new FloatingOrigin();
    let camZ = -3420;
    const dt = 1 / 60;
    // Three days at the top cruise speed, sampled coarsely; one assertion on
    // the largest excursion keeps the loop cheap on a loaded machine.
    let widest = 0;
    for (let i = 0; i < 3 * 86400; i++) {
      camZ -= 300 * dt * 60;
      o.follow(camZ);
      widest = Math.max(widest, Math.abs(o.local(camZ)));
    }
    expect(widest).toBeLessThanOrEqual(REBASE_SPAN);
    const local = o.local(camZ);
    // Float32 keeps sub-millimetre steps near the origin, which it would not at -7.8e7.
    expect(Math.fround(local + 0.01) - Math.fround(local)).toBeCloseTo(0.01, 3);
    expect(Math.fround(camZ + 0.01) - Math.fround(camZ)).not.toBeCloseTo(0.01, 3);
    expect(o.z + local).toBe(camZ);
  });
});

describe('span projection', () => {
  test('a 16:9 canvas has no correction and the remap is the identity', () => {
    const s = spanFor(16 / 9);
    expect(s.strength).toBe(0);
    expect(s.vfov).toBeCloseTo(60, 9);
    for (const n of [-1.5, -1, -0.3, 0, 0.7, 1, 2]) expect(paniniXJs(n, s.strength, s.tanH)).toBe(n);
  });

  test('a 48:9 canvas gets full strength, a capped field, a monotonic remap that leaves far corners alone', () => {
    const s = spanFor(48 / 9);
    expect(s.strength).toBeCloseTo(0.65, 9);
    const hfov = (2 * Math.atan(Math.tan((s.vfov * Math.PI) / 360) * (48 / 9)) * 180) / Math.PI;
    expect(hfov).toBeCloseTo(105, 6);
    let prev = -Infinity;
    for (let n = -2; n <= 2; n += 0.01) {
      const x = paniniXJs(n, s.strength, s.tanH);
      expect(x).toBeGreaterThan(prev);
      prev = x;
    }
    expect(paniniXJs(1, s.strength, s.tanH)).toBeCloseTo(1, 9);
    expect(paniniXJs(1.7, s.strength, s.tanH)).toBe(1.7);
    expect(paniniXJs(-2.5, s.strength, s.tanH)).toBe(-2.5);
  });

  test('paniniVS wraps the first projected position and leaves bake quads alone', () => {
    const spec: MatSpec = paniniVS<MatSpec>({
      vertexShader: 'void main(){ gl_Position = projectionMatrix * modelViewMatrix * vec4(position,1.0); }',
      fragmentShader: '',
    });
    expect(spec.vertexShader).toContain('gl_Position = panini(projectionMatrix * modelViewMatrix * vec4(position,1.0));');
    expect(spec.uniforms).toHaveProperty('uPan');
    const quad = { vertexShader: 'void main(){ gl_Position = vec4(position.xy,0.0,1.0); }', fragmentShader: '' };
    expect(paniniVS(quad)).toBe(quad);
  });
});

describe('star shells and dust', () => {
  test('the universe stream is a pure function of the seed', () => {
    const a = universePlan(12345);
    const b = universePlan(12345);
    expect(a.palIdx).toBe(b.palIdx);
    expect(a.far.count).toBeGreaterThanOrEqual(FAR_STARS);
    expect(Array.from(a.far.pos.subarray(0, 300))).toEqual(Array.from(b.far.pos.subarray(0, 300)));
    expect(Array.from(a.dust.pos.subarray(-300))).toEqual(Array.from(b.dust.pos.subarray(-300)));
    expect(Array.from(universePlan(12346).far.pos.subarray(0, 30))).not.toEqual(Array.from(a.far.pos.subarray(0, 30)));
    for (let i = 0; i < FAR_STARS; i++) {
      const r = Math.hypot(a.far.pos[i * 3], a.far.pos[i * 3 + 1], a.far.pos[i * 3 + 2]);
      expect(r > 3150 && r < 4850).toBe(true);
    }
  });

  test('a milky-way shell hugs the band plane; counts follow the sky type', () => {
    const R = new Regions(777);
    const mw = regionShellPlan(777, 3, 2, 42.5);
    const plain = regionShellPlan(777, 3, 6, 42.5);
    const near = (p: Float32Array, n: number) => {
      const a = 0.613 * 42.5;
      const f = a - Math.floor(a);
      const ang = f * Math.PI * 2;
      const f2 = 42.5 * 0.271 - Math.floor(42.5 * 0.271);
      const v = [Math.cos(ang), Math.sin(ang), 0.35 * (f2 - 0.5)];
      const l = Math.hypot(...v);
      let acc = 0;
      for (let i = 0; i < n; i++) {
        const r = Math.hypot(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
        acc += Math.abs((p[i * 3] * v[0] + p[i * 3 + 1] * v[1] + p[i * 3 + 2] * v[2]) / (l * r));
      }
      return acc / n;
    };
    expect(near(mw.pos, 3000)).toBeLessThan(near(plain.pos, 3000) * 0.8);
    expect(regionShellPlan(777, 3, 0, 1).count).toBeLessThan(regionShellPlan(777, 3, 5, 1).count);
    expect(R.regionOf(3).ridx).toBe(3);
  });

  test('star colour classes walk the weights and lean with the bias', () => {
    expect(shellTint(0)).toBe(0);
    expect(shellTint(0.999)).toBe(7);
    expect(shellTint(0.5)).toBe(3);
    expect(shellTint(0.5, 0.5)).toBeLessThan(shellTint(0.5, -0.5));
  });
});

describe('sky bake', () => {
  test.each([
    [16384, 2560, 1, 8192], [16384, 1920, 1, 4096], [16384, 1920, 1.25, 8192], [4096, 7680, 1, 4096], [2048, 1920, 1, 2048],
  ])('panorama width for maxTex %i, buffer %i, dpr %f is %i', (m, w, d, want) => expect(skyWidth(m, w, d)).toBe(want));

  test('each sky type compiles to its own program text with the rim only when asked', () => {
    const texts = new Set(Array.from({ length: 9 }, (_, t) => skyFragment({ skyType: t, rimK: 0, rimM: 0 })));
    expect(texts.size).toBe(9);
    expect(skyFragment({ skyType: 7, rimK: 0, rimM: 0 })).toContain('#define RIMK 0.000');
    expect(skyFragment({ skyType: 7, rimK: 1, rimM: 0.5 })).toContain('#define RIMK 1.000');
  });
});
