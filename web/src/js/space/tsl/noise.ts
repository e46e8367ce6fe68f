// The procedural noise of the mesh and demo engines' shaders, written once in
// the node language so it compiles to WGSL and GLSL alike: a sine hash, a
// trilinear value noise, a rotated fractal sum and its ridged variant, and the
// fitted ACES curve.
import { Fn, abs, clamp, dot, float, floor, fract, mat3, mix, sin, vec3, type N } from './nodes';

export const LUMA: [number, number, number] = [0.2126, 0.7152, 0.0722];
/** The fold applied between octaves (columns (0, .8, .6), (-.8, .36, -.48), (-.6, -.48, .64)). */
export const FOLD = [0.0, 0.8, 0.6, -0.8, 0.36, -0.48, -0.6, -0.48, 0.64];

export const hash33 = Fn(([p]: N[]) =>
  fract(
    sin(vec3(dot(p, vec3(127.1, 311.7, 74.7)), dot(p, vec3(269.5, 183.3, 246.1)), dot(p, vec3(113.5, 271.9, 124.6)))).mul(
      43758.5453,
    ),
  ),
).setLayout({ name: 'cvHash33', type: 'vec3', inputs: [{ name: 'p', type: 'vec3' }] });

const cornerHash = Fn(([p]: N[]) => {
  const q = fract(p.mul(0.3183099).add(vec3(0.1, 0.2, 0.3))).mul(17.0).toVar();
  return fract(q.x.mul(q.y).mul(q.z).mul(q.x.add(q.y).add(q.z)));
}).setLayout({ name: 'cvCornerHash', type: 'float', inputs: [{ name: 'p', type: 'vec3' }] });

export const valueNoise3 = Fn(([x]: N[]) => {
  const i = floor(x).toVar();
  const f0 = fract(x).toVar();
  const f = f0.mul(f0).mul(float(3).sub(f0.mul(2))).toVar();
  const c = (a: number, b: number, d: number) => cornerHash(i.add(vec3(a, b, d)));
  const z0 = mix(mix(c(0, 0, 0), c(1, 0, 0), f.x), mix(c(0, 1, 0), c(1, 1, 0), f.x), f.y);
  const z1 = mix(mix(c(0, 0, 1), c(1, 0, 1), f.x), mix(c(0, 1, 1), c(1, 1, 1), f.x), f.y);
  return mix(z0, z1, f.z);
}).setLayout({ name: 'cvValueNoise3', type: 'float', inputs: [{ name: 'x', type: 'vec3' }] });

const fbmFns = new Map<string, N>();
function octaves(kind: 'fbm' | 'ridged', n: number): N {
  const key = kind + n;
  let fn = fbmFns.get(key);
  if (!fn) {
    fn = Fn(([p0]: N[]) => {
      const M = mat3(...FOLD);
      let p = p0.toVar();
      let s: N = float(0);
      let a = 0.5;
      // The octave count is fixed when the shader is built, so the loop unrolls.
      for (let k = 0; k < n; k++) {
        const v = valueNoise3(p);
        const term = kind === 'fbm' ? v : float(1).sub(abs(v.mul(2).sub(1))).pow(2);
        s = s.add(term.mul(a));
        if (k < n - 1) p = M.mul(p).mul(2.02).toVar();
        a /= 2;
      }
      return s;
    }).setLayout({ name: `cv_${kind}${n}`, type: 'float', inputs: [{ name: 'p', type: 'vec3' }] });
    fbmFns.set(key, fn);
  }
  return fn;
}

export const fbm3 = (p: N, n = 6): N => octaves('fbm', n)(p);
export const ridgedFbm3 = (p: N, n = 5): N => octaves('ridged', n)(p);

export const acesNode = Fn(([x]: N[]) =>
  clamp(x.mul(x.mul(2.51).add(0.03)).div(x.mul(x.mul(2.43).add(0.59)).add(0.14)), 0, 1),
).setLayout({ name: 'cvAces', type: 'vec3', inputs: [{ name: 'x', type: 'vec3' }] });

export const luma = (c: N): N => dot(c, vec3(...LUMA));
