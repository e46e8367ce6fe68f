// Glow sprites and analytic rings: camera-facing additive light whose textures
// are computed per pixel once. The profile and the ring law are plain
// functions (checked in Node); the builders wrap them in three.js objects
// that free what they own on dispose and never free a shared texture.
import * as THREE from 'three';

export interface GlowProfile {
  core: number;
  halo: number;
  t: number;
}

/** Radial profile: a tight core over a halo that reaches exactly 0 at the rim. */
export function glowProfile(r: number, wide = false): GlowProfile {
  const core = Math.exp(-16 * r * r);
  const halo = wide ? Math.exp(-2.2 * r) * (1 - r * r) : Math.exp(-3.4 * r) * (1 - r) * (1 - 0.35 * r);
  return { core, halo, t: core / (core + 0.8 * halo + 0.00001) };
}

export type RGBA = [number, number, number, number];

/** "rgba(r,g,b,a)" → [r, g, b, a] (r, g, b in 0..255, a in 0..1); malformed parts read as 0 (alpha 1). */
export function parseRgba(text: string): RGBA {
  const m = /^rgba?\(([^)]*)\)$/.exec(text.replace(/\s+/g, ''));
  const parts = m ? m[1].split(',').map(Number) : [];
  const at = (i: number, d: number) => (Number.isFinite(parts[i]) ? parts[i] : d);
  return [at(0, 0), at(1, 0), at(2, 0), at(3, 1)];
}

/** Linear congruential dither of ±0.5 of a level. */
export function ditherStream(seed: number): () => number {
  let state = seed | 0;
  return () => {
    state = (Math.imul(state, 1103515245) + 12345) & 0x7fffffff;
    return (((state >> 16) & 255) - 127.5) / 255;
  };
}

/** RGBA bytes of a glow texture of side n. */
export function glowPixels(n: number, inner: string, outer: string, wide = false): Uint8ClampedArray {
  const ci = parseRgba(inner);
  const co = parseRgba(outer);
  const out = new Uint8ClampedArray(n * n * 4);
  const d = ditherStream(0x9e3779b9);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const dx = ((x + 0.5) / n) * 2 - 1;
      const dy = ((y + 0.5) / n) * 2 - 1;
      const r = Math.min(1, Math.hypot(dx, dy));
      const p = glowProfile(r, wide);
      const o = (y * n + x) * 4;
      const dd = d();
      out[o] = ci[0] * p.t + co[0] * (1 - p.t) + dd;
      out[o + 1] = ci[1] * p.t + co[1] * (1 - p.t) + dd;
      out[o + 2] = ci[2] * p.t + co[2] * (1 - p.t) + dd;
      out[o + 3] = (ci[3] * p.core + co[3] * p.halo) * 255 + dd;
    }
  }
  return out;
}

export interface RingLook {
  r: number;
  w: number;
  f: number;
  g: number;
  cIn: [number, number, number];
  cOut: [number, number, number];
  cFil: [number, number, number];
  alpha: number;
  asym: number;
  phase: number;
}

/** Smallest width the ring law divides by: a zero width draws nothing instead of NaN. */
export const RING_WIDTH_FLOOR = 1e-4;

/** The ring's alpha at texture coordinate (u, v); 0 where it would be discarded. */
export function analyticRingAlpha(look: RingLook, u: number, v: number): number {
  const px = 2 * (u - 0.5);
  const py = 2 * (v - 0.5);
  const rr = Math.hypot(px, py);
  const ang = Math.atan2(py, px);
  const rw = look.r * (1 + 0.01 * Math.sin(3 * ang + look.phase) + 0.006 * Math.sin(5 * ang - 1.7 * look.phase));
  const d = Math.abs(rr - rw);
  const beam = 1 + look.asym * Math.cos(ang - look.phase);
  const w = Math.max(look.w, RING_WIDTH_FLOOR);
  const core = look.w > 0 ? Math.exp((-d * d) / (0.36 * w * w)) * beam : 0;
  const f = Math.max(look.f, RING_WIDTH_FLOOR);
  const fil = look.f > 0 ? Math.exp((-d * d) / (0.36 * f * f)) * beam : 0;
  const g = Math.max(look.g, RING_WIDTH_FLOOR);
  const glow = look.g > 0 ? Math.exp((-d * d) / (g * g)) : 0;
  const a = Math.min(1, Math.max(0, core + fil + 0.55 * glow)) * look.alpha;
  return a < 0.002 ? 0 : a;
}

// ---- three.js builders ----

/** Textures that outlive any one sector: pruning never frees them. */
export const SHARED_MAPS = new Set<THREE.Texture>();

const glowCache = new Map<string, THREE.Texture>();

function dataTexture(n: number, px: Uint8ClampedArray): THREE.DataTexture {
  const tex = new THREE.DataTexture(new Uint8Array(px.buffer), n, n, THREE.RGBAFormat);
  tex.generateMipmaps = true;
  tex.minFilter = THREE.LinearMipmapLinearFilter;
  tex.magFilter = THREE.LinearFilter;
  tex.colorSpace = THREE.SRGBColorSpace;
  tex.needsUpdate = true;
  return tex;
}

/** A glow texture; identical looks share one (registered as shared). */
export function glowTexture(inner: string, outer: string, wide = false): THREE.Texture {
  const key = `${inner}|${outer}|${wide ? 1 : 0}`;
  let tex = glowCache.get(key);
  if (!tex) {
    tex = dataTexture(256, glowPixels(256, inner, outer, wide));
    glowCache.set(key, tex);
    SHARED_MAPS.add(tex);
  }
  return tex;
}

/** An additive camera-facing sprite of world size `size`. */
export function glowSprite(size: number, inner: string, outer: string, alpha: number, wide = false): THREE.Sprite {
  const mat = new THREE.SpriteMaterial({
    map: glowTexture(inner, outer, wide),
    transparent: true,
    opacity: alpha,
    blending: THREE.AdditiveBlending,
    depthWrite: false,
  });
  const s = new THREE.Sprite(mat);
  s.scale.set(size, size, 1);
  s.userData.halo = 1;
  return s;
}

/** A round glare (no diffraction cross) in one colour. */
export function spikeSprite(size: number, colour: string, alpha: number): THREE.Sprite {
  const c = parseRgba(colour);
  const a = `rgba(${c[0]},${c[1]},${c[2]},1)`;
  const key = `spike|${a}`;
  let tex = glowCache.get(key);
  if (!tex) {
    const n = 256;
    const px = new Uint8ClampedArray(n * n * 4);
    const d = ditherStream(0x2545f491);
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) {
        const dx = ((x + 0.5) / n) * 2 - 1;
        const dy = ((y + 0.5) / n) * 2 - 1;
        const r = Math.hypot(dx, dy);
        const o = (y * n + x) * 4;
        px[o] = c[0];
        px[o + 1] = c[1];
        px[o + 2] = c[2];
        px[o + 3] = Math.exp(-24 * r * r) * 255 + d();
      }
    }
    tex = dataTexture(n, px);
    glowCache.set(key, tex);
    SHARED_MAPS.add(tex);
  }
  const s = new THREE.Sprite(
    new THREE.SpriteMaterial({ map: tex, transparent: true, opacity: alpha, blending: THREE.AdditiveBlending, depthWrite: false }),
  );
  s.scale.set(size, size, 1);
  return s;
}

const RING_FRAG = /* glsl */ `
uniform float uR, uW, uF, uG, uAlpha, uAsym, uPhase;
uniform vec3 uCIn, uCOut, uCFil;
varying vec2 vUv;
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float rr = length(p);
  float ang = atan(p.y, p.x);
  float rw = uR * (1.0 + 0.010 * sin(3.0 * ang + uPhase) + 0.006 * sin(5.0 * ang - 1.7 * uPhase));
  float d = abs(rr - rw);
  float beam = 1.0 + uAsym * cos(ang - uPhase);
  // Widths are floored so a zero width draws nothing rather than dividing by zero.
  float w = max(uW, 1e-4), f = max(uF, 1e-4), g = max(uG, 1e-4);
  float core = uW > 0.0 ? exp(-d * d / (0.36 * w * w)) * beam : 0.0;
  float fil = uF > 0.0 ? exp(-d * d / (0.36 * f * f)) * beam : 0.0;
  float glow = uG > 0.0 ? exp(-d * d / (g * g)) : 0.0;
  float a = clamp(core + fil + 0.55 * glow, 0.0, 1.0) * uAlpha;
  if (a < 0.002) discard;
  vec3 col = uCIn * core + uCFil * fil + uCOut * 0.55 * glow;
  gl_FragColor = vec4(col * a, a);
}`;

const RING_VERT = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  // Screen-aligned: the quad keeps its centre from the model matrix and faces the camera.
  vec4 mv = modelViewMatrix * vec4(0.0, 0.0, 0.0, 1.0);
  vec2 scale = vec2(length(modelMatrix[0].xyz), length(modelMatrix[1].xyz));
  mv.xy += position.xy * scale;
  gl_Position = projectionMatrix * mv;
}`;

/** A screen-aligned quad drawing a ring per pixel; its `opacity` drives the ring's alpha. */
export function analyticRing(size: number, look: RingLook): THREE.Mesh {
  const uniforms = {
    uR: { value: look.r }, uW: { value: look.w }, uF: { value: look.f }, uG: { value: look.g },
    uAlpha: { value: look.alpha }, uAsym: { value: look.asym }, uPhase: { value: look.phase },
    uCIn: { value: new THREE.Vector3(...look.cIn) }, uCOut: { value: new THREE.Vector3(...look.cOut) },
    uCFil: { value: new THREE.Vector3(...look.cFil) },
  };
  const mat = new THREE.ShaderMaterial({
    uniforms, vertexShader: RING_VERT, fragmentShader: RING_FRAG, transparent: true,
    blending: THREE.CustomBlending, blendSrc: THREE.OneFactor, blendDst: THREE.OneFactor,
    depthTest: false, depthWrite: false, side: THREE.DoubleSide,
  });
  Object.defineProperty(mat, 'opacity', {
    get: () => uniforms.uAlpha.value,
    set: (v: number) => void (uniforms.uAlpha.value = v),
    configurable: true,
  });
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1, 8, 8), mat);
  mesh.scale.set(size, size, 1);
  mesh.userData.halo = 1;
  return mesh;
}

/** Frees the shared textures (engine teardown only: every sector is gone by then). */
export function disposeSharedMaps(): void {
  for (const t of SHARED_MAPS) t.dispose();
  SHARED_MAPS.clear();
  glowCache.clear();
}

/** Frees geometries, materials and non-shared maps below a root. */
export function disposeTree(root: THREE.Object3D): void {
  root.traverse((o) => {
    const m = o as THREE.Mesh;
    if (m.geometry && !(o instanceof THREE.Sprite)) m.geometry.dispose();
    const mats = Array.isArray(m.material) ? m.material : m.material ? [m.material] : [];
    for (const mat of mats) {
      for (const v of Object.values(mat as unknown as Record<string, unknown>)) {
        if (v instanceof THREE.Texture && !SHARED_MAPS.has(v)) v.dispose();
      }
      const u = (mat as THREE.ShaderMaterial).uniforms;
      if (u) for (const { value } of Object.values(u)) if (value instanceof THREE.Texture && !SHARED_MAPS.has(value)) value.dispose();
      mat.dispose();
    }
  });
}
