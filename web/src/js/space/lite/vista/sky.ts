// The sky of a vista: one panorama baked per landing and drawn by a dome that
// follows the camera, plus the live elements above the ground (three aurora
// curtains the walk passes through, snow or ash motes, drifting cloud sheets).
// The plan functions at the top are pure and run in Node; the builder below
// owns every GPU object it makes and frees them in dispose().
import * as THREE from 'three';
import type { Tier } from '../quality';
import { hash2, mulberry32 } from '../seed';
import { fragOut, mkMat } from '../panini';
import { countForBuffer } from '../scenery';
import { VISTA_LAYER } from './contract';
import type { RGB, SkyParams, VistaSky, VistaSkyFactory } from './contract';
import { SKY_BAKE_FS } from './skyBakeGlsl';
import { SKY_NOISE } from './skyNoise';

// ------------------------------------------------------------------ plans ---

/** Motes allocated once; the drawn share follows the drawing buffer. */
export const WX_MAX = 9600;
export const WX_N0 = 600;
/** Cloud sheets by tier. */
export const CLD_N: readonly number[] = [0, 4, 6];

/** Panorama size: the big one only when a large body would otherwise be magnified. */
export function skyResolution(p: Pick<SkyParams, 'space' | 'giantR' | 'moonR' | 'moon2R'>): [number, number] {
  const big = !!p.space || (p.giantR ?? 0) > 0.02 || (p.moonR ?? 0) > 0.055 || (p.moon2R ?? 0) > 0.055;
  return big ? [4096, 2048] : [2048, 1024];
}

/** How many motes are drawn for a drawing buffer of w × h pixels. */
export function wxDrawCount(w: number, h: number): number {
  return countForBuffer(WX_N0, 120, WX_MAX, Math.max(0, w) * Math.max(0, h));
}

/** The fixed look of aurora curtain i under a universe seed. */
export function curtainLook(universeSeed: number, i: number): { colour: RGB; seed: number; pace: number } {
  const u = (tag: number) => (hash2(hash2(universeSeed >>> 0, tag), i) % 1000) / 1000;
  return {
    colour: [0.12 + 0.06 * u(0xa0c1), 0.78 + 0.12 * u(0xa0c2), 0.42 + 0.14 * u(0xa0c3)],
    seed: 3.1 * i + 9 * u(0xa0c4),
    pace: 0.8 + 0.5 * u(0xa0c5),
  };
}

/** Fills the whole allocation (x, y, z per mote) so any later draw range is spread out. */
export function fillWeather(pos: Float32Array, seed: number): void {
  const r = mulberry32(hash2(Math.floor(seed * 1048576) >>> 0, 0x3eed));
  for (let i = 0; i + 2 < pos.length; i += 3) {
    pos[i] = (r() * 2 - 1) * 600;
    pos[i + 1] = r() * 440;
    pos[i + 2] = (r() * 2 - 1) * 600;
  }
}

export type WxKind = 'snow' | 'ash';
export const WX_LOOK: Record<WxKind, { colour: number; size: number; vel: [number, number, number] }> = {
  snow: { colour: 0xf0f4ff, size: 2.4, vel: [15, -26, 7] },
  ash: { colour: 0x4a443e, size: 1.9, vel: [-7, 9, 7] },
};

/** Wraps v into the window [centre − half, centre + half) by whole periods of 2·half. */
function wrapAround(v: number, centre: number, half: number): number {
  const span = 2 * half;
  const o = v - centre + half;
  return centre - half + (o - Math.floor(o / span) * span);
}

/**
 * Moves the first n motes by vel·dt and wraps them: vertically within −40..460
 * (by 480), horizontally within ±620 of the camera (by 1240). A mote far
 * outside the window (one that was never drawn before a resize, or a camera
 * that jumped) lands inside it in one step, never clumped at its old place.
 */
export function stepMotes(pos: Float32Array, n: number, vel: readonly number[], dt: number, camX: number, camZ: number): void {
  const m = Math.min(n, Math.floor(pos.length / 3));
  for (let k = 0; k < m; k++) {
    const i = 3 * k;
    let y = pos[i + 1] + vel[1] * dt;
    if (y < -40) y += 480 * Math.ceil((-40 - y) / 480);
    else if (y > 460) y -= 480 * Math.ceil((y - 460) / 480);
    pos[i] = wrapAround(pos[i] + vel[0] * dt, camX, 620);
    pos[i + 1] = y;
    pos[i + 2] = wrapAround(pos[i + 2] + vel[2] * dt, camZ, 620);
  }
}

/** Height and opacity of cloud sheet i of n. */
export function sheetPlan(seed: number, i: number, n: number, k: number): { height: number; alpha: number } {
  const u = mulberry32(hash2(seed, 0xc1d0 + i))();
  return { height: 1300 + (i * 1300) / Math.max(n - 1, 1) + 160 * u, alpha: k * (0.3 + 0.3 * u) };
}

/** The bake uniforms of a panorama, every absent value at its default. */
export function skyUniformValues(p: SkyParams): Record<string, unknown> {
  const v3 = (v: THREE.Vector3 | undefined, d: [number, number, number]) => (v ? v.clone() : new THREE.Vector3(...d));
  const c3 = (c: RGB | undefined, d: RGB) => new THREE.Vector3(...(c ?? d));
  const sun = p.sun.clone().normalize();
  return {
    uSkyLo: c3(p.skyLo, [0, 0, 0]),
    uSkyHi: c3(p.skyHi, [0, 0, 0]),
    uSun: sun,
    uKey: (p.keyDir ?? sun).clone().normalize(),
    uSunCol: c3(p.sunCol, [1, 1, 1]),
    uMoonDir: v3(p.moonDir, [0, 0.3, -1]).normalize(),
    uMoonR: p.moonR ?? 0,
    uMoonTint: c3(p.moonTint, [0.8, 0.76, 0.7]),
    uRingK: p.ringK ?? 0,
    uGalAxis: v3(p.galAxis, [1, 0, 0]).normalize(),
    uStarK: p.starK ?? 0,
    uGalGain: p.galGain ?? 1,
    uSpace: p.space ? 1 : 0,
    uSeedS: p.seedS ?? 0,
    uCloudK: p.cloudK ?? 0,
    uCldShape: p.cldShape ?? 0.5,
    uSun2: v3(p.sun2, [0, 0.2, -1]).normalize(),
    uSun2K: p.sun2K ?? 0,
    uMoon2Dir: v3(p.moon2Dir, [0, 0.3, -1]).normalize(),
    uMoon2R: p.moon2R ?? 0,
    uAurK: p.aurK ?? 0,
    uGiantDir: v3(p.giantDir, [0, 0.3, -1]).normalize(),
    uGiantR: p.giantR ?? 0,
    uGiantSpin: v3(p.giantSpin, [0, 1, 0]).normalize(),
    uGiantCol1: c3(p.giantCol1, [0.5, 0.38, 0.24]),
    uGiantCol2: c3(p.giantCol2, [0.9, 0.8, 0.6]),
    uGiantRingK: p.giantRingK ?? 0,
    uGiantSeed: p.giantSeed ?? 0,
    uArcAxis: v3(p.arcAxis, [1, 0, 0]).normalize(),
    uArcTint: c3(p.arcTint, [0.82, 0.86, 1.0]),
    uArcK: p.arcK ?? 0,
    uArcW: p.arcW ?? 0.03,
    uFarK: p.farK ?? 0,
    uAirK: p.airK ?? 0,
  };
}

/** Options of the builder: quality-assurance switches and test sizes. */
export interface VistaSkyOptions {
  /** No weather at all (the page's `nowx` flag; read from the URL when absent). */
  nowx?: boolean;
  /** Panorama size in place of the resolution rule (tests bake small skies). */
  skySize?: [number, number];
}

/** The sky as built: the contract plus what tests and tools may look at. */
export type VistaSkyHandle = VistaSky & {
  readonly weather: THREE.Points;
  readonly curtains: readonly THREE.Mesh[];
  readonly sheets: readonly THREE.Mesh[];
  /** Motes drawn for the current drawing buffer. */
  readonly wxDrawN: number;
  /** A panorama, at `size` in place of the resolution rule when given. */
  bakeSky(p: SkyParams, size?: [number, number]): THREE.WebGLRenderTarget;
};

function urlFlag(name: string): boolean {
  try {
    return new URL(globalThis.location.href).searchParams.get(name) === '1';
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- shaders ---

const QUAD_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

// The dome sits on the far plane: it never hides anything in front of it,
// whatever the draw order, and the far plane never clips it.
const DOME_VS = /* glsl */ `
varying vec3 vDir;
void main() {
  vDir = position;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
  gl_Position.z = gl_Position.w * 0.999999;
}`;

const DOME_FS = /* glsl */ `
uniform sampler2D tSky;
uniform float uHasSky;
uniform float uFadeK;
uniform float uHW;
uniform float uSkySat;
varying vec3 vDir;
void main() {
  vec3 d = normalize(vDir);
  vec2 uv = vec2(atan(d.z, d.x) / 6.28318530718 + 0.5, asin(clamp(d.y, -1.0, 1.0)) / 3.14159265359 + 0.5);
  vec3 c = uHasSky > 0.5 ? texture2D(tSky, uv).rgb : vec3(0.0);
  float y = dot(c, vec3(0.35, 0.5, 0.15));
  c = mix(vec3(y), c, uSkySat);
  float a = 1.0 - clamp(uFadeK * (1.0 - uHW * 0.45 * (1.0 - max(d.y, 0.0))), 0.0, 1.0);
  gl_FragColor = vec4(c, a);
}`;

const CURTAIN_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const CURTAIN_FS = /* glsl */ `
uniform sampler2D tDetail;
uniform vec3 uCol;
uniform float uSeed, uPace, uTime, uAlpha;
varying vec2 vUv;
void main() {
  float v = vUv.y;
  float rise = smoothstep(0.0, 0.14, v) * (1.0 - smoothstep(0.45, 1.0, v));
  float s1 = texture2D(tDetail, vec2(vUv.x * 2.2 + uSeed + 0.02 * uPace * uTime, 0.28 * v)).r;
  float s2 = texture2D(tDetail, vec2(4.3 * vUv.x - 0.013 * uPace * uTime + uSeed, 0.5)).r;
  float curtain = smoothstep(0.42, 0.92, 0.6 * s1 + 0.6 * s2);
  float a = rise * curtain * uAlpha;
  gl_FragColor = vec4(uCol * 1.4 * a, a);
}`;

const SHEET_VS = /* glsl */ `
varying vec3 vWorld;
void main() {
  vec4 w = modelMatrix * vec4(position, 1.0);
  vWorld = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const SHEET_FS = /* glsl */ `
uniform float uTime, uAlpha, uSeed, uShape, uFogK;
uniform vec3 uSun, uSunCol, uSkyLo, uSkyHi;
uniform vec2 uCloudW;
uniform float uCloudSeed;
varying vec3 vWorld;
${SKY_NOISE}
float cloudField(vec2 w) {
  return 0.56 * skyVnoise2(w) + 0.30 * skyVnoise2(w * 2.5) + 0.20 * skyVnoise2(w * 6.2);
}
void main() {
  vec2 w = (vWorld.xz + uCloudW * uTime * 1e5) * 0.00036 + uCloudSeed + uSeed;
  float f = cloudField(w);
  float cover = mix(0.52, 0.70, uShape);
  float mask = smoothstep(cover, cover + mix(0.24, 0.12, uShape), f);
  vec2 rel = vWorld.xz - cameraPosition.xz;
  float hd = length(rel);
  mask *= (1.0 - smoothstep(9000.0, 13000.0, hd)) * smoothstep(300.0, 1500.0, hd);
  float a = mask * uAlpha;
  if (a < 0.002) discard;
  vec3 top = vWorld.y > cameraPosition.y ? 0.55 * uSkyLo : 1.25 * uSunCol;
  vec3 col = mix(top, 1.6 * uSkyHi + 0.4 * uSkyLo, 0.28);
  vec3 toP = vWorld - cameraPosition;
  float dist = length(toP);
  vec3 dir = toP / max(dist, 1e-3);
  vec3 hz = mix(uSkyLo, uSkyHi, pow(clamp(dir.y, 0.0, 1.0), 0.55));
  col = mix(col, hz, 0.85 * clamp(1.04 * (1.0 - exp(-dist * uFogK)), 0.0, 1.0));
  gl_FragColor = vec4(col, min(a, 1.0));
}`;

// ---------------------------------------------------------------- builder ---

/** A round soft pebble for the motes. */
function pebbleTexture(): THREE.DataTexture {
  const n = 32;
  const px = new Uint8Array(n * n * 4);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const r = Math.hypot(x + 0.5 - n / 2, y + 0.5 - n / 2) / (n / 2);
      const a = Math.max(0, Math.min(1, (1 - r) / 0.35));
      const i = 4 * (y * n + x);
      px[i] = px[i + 1] = px[i + 2] = 255;
      px[i + 3] = Math.round(255 * a * a * (3 - 2 * a));
    }
  }
  const t = new THREE.DataTexture(px, n, n, THREE.RGBAFormat);
  t.magFilter = THREE.LinearFilter;
  t.minFilter = THREE.LinearFilter;
  t.needsUpdate = true;
  return t;
}

/** Uniform names the cloud sheets take from the ground by reference when linked. */
const GROUND_SHARED = ['uTime', 'uSun', 'uSunCol', 'uSkyLo', 'uSkyHi', 'uFogK', 'uCloudW', 'uCloudSeed'] as const;

export function createVistaSky(
  renderer: THREE.WebGLRenderer,
  tier: Tier,
  universeSeed: number,
  generic: THREE.Texture,
  opts: VistaSkyOptions = {},
): VistaSkyHandle {
  const nowx = opts.nowx ?? urlFlag('nowx');
  const group = new THREE.Group();
  group.name = 'vistaSky';
  const onLayer = <T extends THREE.Object3D>(o: T): T => (o.layers.set(VISTA_LAYER), o);

  // Panorama bake: one quad, one program kept for every landing.
  const bakeScene = new THREE.Scene();
  const bakeCam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  const bakeUniforms: Record<string, THREE.IUniform> = { uRes: { value: new THREE.Vector2(1, 1) } };
  for (const [k, v] of Object.entries(skyUniformValues({ skyLo: [0, 0, 0], skyHi: [0, 0, 0], sun: new THREE.Vector3(0, 1, 0), sunCol: [1, 1, 1] })))
    bakeUniforms[k] = { value: v };
  const bakeMat = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: QUAD_VS,
    fragmentShader: fragOut(SKY_BAKE_FS),
    uniforms: bakeUniforms,
    depthTest: false,
    depthWrite: false,
  });
  const bakeQuad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), bakeMat);
  bakeQuad.frustumCulled = false;
  bakeScene.add(bakeQuad);

  function bakeSky(p: SkyParams, size?: [number, number]): THREE.WebGLRenderTarget {
    const [w, h] = size ?? opts.skySize ?? skyResolution(p);
    const max = renderer.capabilities.maxTextureSize;
    if (w > max || h > max) throw new Error(`vista sky: a ${w}x${h} panorama exceeds this GPU's texture limit of ${max}`);
    const rt = new THREE.WebGLRenderTarget(w, h, {
      depthBuffer: false,
      type: THREE.HalfFloatType,
      format: THREE.RGBAFormat,
      minFilter: THREE.LinearFilter,
      magFilter: THREE.LinearFilter,
      generateMipmaps: false,
      wrapS: THREE.RepeatWrapping,
      wrapT: THREE.ClampToEdgeWrapping,
    });
    for (const [k, v] of Object.entries(skyUniformValues(p))) bakeUniforms[k].value = v;
    (bakeUniforms.uRes.value as THREE.Vector2).set(w, h);
    const gl = renderer.getContext();
    const prev = renderer.getRenderTarget();
    try {
      // Drop errors raised before this bake (bounded: a lost context keeps reporting).
      for (let i = 0; i < 16 && gl.getError() !== gl.NO_ERROR; i++);
      renderer.setRenderTarget(rt);
      const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
      if (status !== gl.FRAMEBUFFER_COMPLETE) throw new Error(`vista sky: a ${w}x${h} half-float panorama is not renderable (0x${status.toString(16)})`);
      renderer.render(bakeScene, bakeCam);
      const prog = (renderer.properties.get(bakeMat) as { currentProgram?: { diagnostics?: { runnable: boolean } } }).currentProgram;
      if (prog?.diagnostics && !prog.diagnostics.runnable) throw new Error('vista sky: the panorama program does not compile on this GPU');
      if (gl.getError() === gl.OUT_OF_MEMORY) throw new Error(`vista sky: out of GPU memory baking a ${w}x${h} panorama`);
    } catch (e) {
      renderer.setRenderTarget(prev);
      rt.dispose();
      throw e;
    }
    renderer.setRenderTarget(prev);
    return rt;
  }

  // Dome.
  const domeUniforms: Record<string, THREE.IUniform> = {
    tSky: { value: null },
    uHasSky: { value: 0 },
    uFadeK: { value: 0 },
    uHW: { value: 0.85 },
    uSkySat: { value: 1 },
  };
  const domeMat = mkMat({
    vertexShader: DOME_VS,
    fragmentShader: DOME_FS,
    uniforms: domeUniforms,
    side: THREE.BackSide,
    depthWrite: false,
    transparent: false,
  });
  const dome = onLayer(new THREE.Mesh(new THREE.SphereGeometry(5000, 32, 16), domeMat));
  dome.name = 'vSky';
  dome.frustumCulled = false;
  dome.visible = false;
  group.add(dome);

  // Aurora curtains.
  const curtainGeo = new THREE.PlaneGeometry(2600, 1500, 8, 8);
  const looks = [0, 1, 2].map((i) => curtainLook(universeSeed, i));
  const curtains = looks.map((look) => {
    const mat = mkMat({
      vertexShader: CURTAIN_VS,
      fragmentShader: CURTAIN_FS,
      uniforms: {
        tDetail: { value: generic },
        uCol: { value: new THREE.Vector3(...look.colour) },
        uSeed: { value: look.seed },
        uPace: { value: look.pace },
        uTime: { value: 0 },
        uAlpha: { value: 0 },
      },
      transparent: true,
      blending: THREE.AdditiveBlending,
      side: THREE.DoubleSide,
      depthWrite: false,
    });
    const m = onLayer(new THREE.Mesh(curtainGeo, mat));
    m.renderOrder = 2;
    m.position.y = 760;
    m.visible = false;
    m.frustumCulled = false;
    group.add(m);
    return m;
  });
  const curtainU = (i: number) => (curtains[i].material as THREE.ShaderMaterial).uniforms;

  // Weather motes.
  const wxPos = new Float32Array(WX_MAX * 3);
  const wxGeo = new THREE.BufferGeometry();
  const wxAttr = new THREE.BufferAttribute(wxPos, 3);
  wxAttr.setUsage(THREE.DynamicDrawUsage);
  wxGeo.setAttribute('position', wxAttr);
  wxGeo.boundingSphere = new THREE.Sphere(new THREE.Vector3(), 1e9);
  const pebble = pebbleTexture();
  const wxMat = new THREE.PointsMaterial({
    map: pebble,
    size: WX_LOOK.snow.size,
    sizeAttenuation: true,
    transparent: true,
    depthWrite: false,
    opacity: 0,
  });
  const weather = onLayer(new THREE.Points(wxGeo, wxMat));
  weather.name = 'vistaWeather';
  weather.renderOrder = 3;
  weather.visible = false;
  weather.frustumCulled = false;
  group.add(weather);
  let wxKind: WxKind | null = null;
  let wxFading = false;
  let wxDrawN = wxDrawCount(renderer.domElement?.width ?? 1920, renderer.domElement?.height ?? 900);
  wxGeo.setDrawRange(0, wxDrawN);

  // Cloud sheets: their own defaults until the ground's air is linked.
  const sheetN = CLD_N[tier] ?? 0;
  const air: Record<string, THREE.IUniform> = {
    uTime: { value: 0 },
    uSun: { value: new THREE.Vector3(0, 0.5, -1).normalize() },
    uSunCol: { value: new THREE.Vector3(1, 0.9, 0.8) },
    uSkyLo: { value: new THREE.Vector3(0.5, 0.55, 0.6) },
    uSkyHi: { value: new THREE.Vector3(0.1, 0.15, 0.25) },
    uFogK: { value: 0.0003 },
    uCloudW: { value: new THREE.Vector2(0, 0) },
    uCloudSeed: { value: 0 },
  };
  const sheetGeo = new THREE.PlaneGeometry(26000, 26000);
  sheetGeo.rotateX(-Math.PI / 2);
  const sheets: THREE.Mesh[] = [];
  for (let i = 0; i < sheetN; i++) {
    const mat = mkMat({
      vertexShader: SHEET_VS,
      fragmentShader: SHEET_FS,
      uniforms: { ...air, uAlpha: { value: 0 }, uSeed: { value: 0.37 * i }, uShape: { value: 0.5 } },
      transparent: true,
      side: THREE.DoubleSide,
      depthWrite: false,
    });
    const m = onLayer(new THREE.Mesh(sheetGeo, mat));
    m.renderOrder = 1;
    m.visible = false;
    m.frustumCulled = false;
    group.add(m);
    sheets.push(m);
  }

  // What is shown follows three switches; the weather keeps its own state, so
  // its fade-out outlives the vista.
  let shown = false;
  let curtainsOn = false;
  let sheetsOn = false;
  function refresh(): void {
    dome.visible = shown;
    curtains.forEach((c, i) => (c.visible = shown && curtainsOn && curtainU(i).uAlpha.value > 0.01));
    for (const s of sheets) s.visible = shown && sheetsOn;
  }

  const camAt = new THREE.Vector3();
  const sky: VistaSkyHandle = {
    group,
    dome,
    domeUniforms,
    weather,
    curtains,
    sheets,
    get wxDrawN() {
      return wxDrawN;
    },
    bakeSky,
    setPanorama(rt) {
      domeUniforms.tSky.value = rt ? rt.texture : null;
      domeUniforms.uHasSky.value = rt ? 1 : 0;
    },
    linkGround(g) {
      for (const name of GROUND_SHARED) {
        const u = g[name];
        if (!u) continue;
        for (const s of sheets) (s.material as THREE.ShaderMaterial).uniforms[name] = u;
        air[name] = u;
      }
    },
    setAuroraCurtains(on, colour) {
      curtainsOn = on;
      curtains.forEach((_, i) => (curtainU(i).uCol.value as THREE.Vector3).set(...(colour ?? looks[i].colour)));
      refresh();
    },
    setCurtain(i, x, y, z, alpha) {
      const c = curtains[i];
      if (!c) return;
      c.position.set(x, y, z);
      curtainU(i).uAlpha.value = alpha;
      c.visible = shown && curtainsOn && alpha > 0.01;
    },
    setVistaWeather(kind, seed) {
      if (nowx) {
        weather.visible = false;
        return;
      }
      if (kind === null) {
        if (!weather.visible || wxMat.opacity <= 0) {
          weather.visible = false;
          wxMat.opacity = 0;
          wxFading = false;
          wxKind = null;
        } else wxFading = true;
        return;
      }
      wxKind = kind;
      wxFading = false;
      fillWeather(wxPos, seed);
      wxAttr.needsUpdate = true;
      wxMat.color.setHex(WX_LOOK[kind].colour);
      wxMat.size = WX_LOOK[kind].size;
      wxMat.opacity = 0;
      weather.visible = true;
    },
    stepVistaWeather(dt, camX, camZ) {
      if (nowx || !weather.visible) return;
      if (wxFading || wxKind === null) {
        wxMat.opacity = Math.max(0, wxMat.opacity - 0.5 * dt);
        if (wxMat.opacity <= 0) {
          weather.visible = false;
          wxFading = false;
          wxKind = null;
        }
        return;
      }
      stepMotes(wxPos, wxDrawN, WX_LOOK[wxKind].vel, dt, camX, camZ);
      wxAttr.needsUpdate = true;
      wxMat.opacity = Math.min(0.5, wxMat.opacity + 0.25 * dt);
    },
    setCloudSheets(on, strength, shape, seed) {
      sheetsOn = on && strength > 0.02;
      sheets.forEach((s, i) => {
        const plan = sheetPlan(seed, i, sheetN, strength);
        const u = (s.material as THREE.ShaderMaterial).uniforms;
        s.position.y = plan.height;
        u.uAlpha.value = plan.alpha;
        u.uShape.value = shape;
      });
      refresh();
    },
    resizeWx(width, height) {
      wxDrawN = wxDrawCount(width, height);
      wxGeo.setDrawRange(0, wxDrawN);
    },
    update(simTime, camera) {
      const p = camera.getWorldPosition(camAt);
      dome.position.copy(p);
      // A fading dome blends over what is behind it; a solid one is plain background.
      domeMat.transparent = domeUniforms.uFadeK.value > 0;
      air.uTime.value = simTime;
      for (let i = 0; i < 3; i++) curtainU(i).uTime.value = simTime;
      for (const s of sheets) s.position.set(p.x, s.position.y, p.z);
    },
    setVisible(on) {
      shown = on;
      refresh();
    },
    dispose() {
      bakeQuad.geometry.dispose();
      bakeMat.dispose();
      dome.geometry.dispose();
      domeMat.dispose();
      curtainGeo.dispose();
      for (const c of curtains) (c.material as THREE.Material).dispose();
      wxGeo.dispose();
      wxMat.dispose();
      pebble.dispose();
      sheetGeo.dispose();
      for (const s of sheets) (s.material as THREE.Material).dispose();
      group.removeFromParent();
      group.clear();
    },
  };
  return sky;
}

/** The builder meets the vista run's factory type. */
export const vistaSkyFactory: VistaSkyFactory = createVistaSky;
