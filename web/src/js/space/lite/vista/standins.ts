// Small pieces that keep the vista's promises with the least drawing: a
// height map of a few broad shapes on a flat displaced plane, a gradient sky
// dome, and no weather, curtains, clouds or boulders. The vista run works
// against them exactly as against the full terrain, ground and sky.
import * as THREE from 'three';
import type { Tier } from '../quality';
import {
  VISTA_LAYER, type GroundLanding, type HeightTarget, type SkyParams, type TerrainBaker, type VistaGround, type VistaSky,
} from './contract';

const TER_SIZE = 9000;
const TER_HEIGHT = 880;
const TER_SEA = Math.round(TER_HEIGHT * 0.191);

const QUAD_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

/** The stand-in landform, in height units, at texture coordinate (u, v); the same law in GLSL and here. */
export function standinHeight(u: number, v: number, seed: number, sea: number): number {
  const s = seed % 17;
  const side = Math.min(1, Math.max(0, (Math.abs(u - 0.5) - 0.06) / 0.4));
  const far = Math.min(1, Math.max(0, (v - 0.62) / 0.3));
  const ridge = 0.5 + 0.5 * Math.sin(31 * u + s) * Math.sin(7 * u - 0.6 * s);
  const roll = 0.04 * Math.sin(23 * u + s) * Math.sin(17 * v + 1.3 * s);
  const h = 0.12 + roll + 0.38 * side * side + 0.42 * far * far * (0.55 + 0.45 * ridge);
  return Math.max(0, h - 0.12 * Math.sign(sea));
}

const HEIGHT_FS = /* glsl */ `
precision highp float;
varying vec2 vUv;
uniform float uSeed;
uniform float uSea;
void main() {
  float u = vUv.x;
  float v = vUv.y;
  float s = mod(uSeed, 17.0);
  float side = clamp((abs(u - 0.5) - 0.06) / 0.4, 0.0, 1.0);
  float far = clamp((v - 0.62) / 0.3, 0.0, 1.0);
  float ridge = 0.5 + 0.5 * sin(31.0 * u + s) * sin(7.0 * u - 0.6 * s);
  float roll = 0.04 * sin(23.0 * u + s) * sin(17.0 * v + 1.3 * s);
  float h = 0.12 + roll + 0.38 * side * side + 0.42 * far * far * (0.55 + 0.45 * ridge);
  h = max(0.0, h - 0.12 * sign(uSea));
  gl_FragColor = vec4(h, 1.0, 1.0, 0.0);
}`;

function quadScene(mat: THREE.ShaderMaterial): { scene: THREE.Scene; cam: THREE.Camera; quad: THREE.Mesh } {
  const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), mat);
  quad.frustumCulled = false;
  const scene = new THREE.Scene();
  scene.add(quad);
  return { scene, cam: new THREE.Camera(), quad };
}

function renderTo(renderer: THREE.WebGLRenderer, rt: THREE.WebGLRenderTarget, q: { scene: THREE.Scene; cam: THREE.Camera }): void {
  const prev = renderer.getRenderTarget();
  renderer.setRenderTarget(rt);
  renderer.render(q.scene, q.cam);
  renderer.setRenderTarget(prev);
}

/** A half-float target, or a clear error the run can catch on a GPU that cannot make one. */
function halfTarget(w: number, h: number, what: string): THREE.WebGLRenderTarget {
  if (!Number.isFinite(w) || !Number.isFinite(h) || w < 1 || h < 1) throw new Error(`${what}: no ${w}x${h} target`);
  return new THREE.WebGLRenderTarget(w, h, {
    type: THREE.HalfFloatType, depthBuffer: false, minFilter: THREE.LinearFilter, magFilter: THREE.LinearFilter, generateMipmaps: false,
  });
}

function flatGrey(v: number): THREE.Texture {
  const px = new Uint8Array(4 * 4 * 4).fill(Math.round(v * 255));
  const t = new THREE.DataTexture(px, 4, 4, THREE.RGBAFormat);
  t.needsUpdate = true;
  return t;
}

export function createStandinBaker(renderer: THREE.WebGLRenderer): TerrainBaker {
  const mat = new THREE.ShaderMaterial({ vertexShader: QUAD_VS, fragmentShader: HEIGHT_FS, uniforms: { uSeed: { value: 0 }, uSea: { value: 0 } } });
  const q = quadScene(mat);
  const detail = Array.from({ length: 7 }, () => flatGrey(0.5));
  return {
    detail,
    bakeHeight(seed, _form, _sun, _f1 = 0.5, _f2 = 0.5, seaLevel = 0, resolution = 256): HeightTarget {
      const res = Math.max(8, Math.min(resolution, 512));
      const rt = halfTarget(res, res, 'vista height') as HeightTarget;
      mat.uniforms.uSeed.value = seed;
      mat.uniforms.uSea.value = seaLevel;
      renderTo(renderer, rt, q);
      // The walked corridor: around u 0.5, from the start of the walk to where the gaze rests.
      let crest = 0;
      for (let v = 0.38; v <= 0.62; v += 0.01) for (let u = 0.47; u <= 0.53; u += 0.01) crest = Math.max(crest, standinHeight(u, v, seed, seaLevel));
      rt.floorY = Math.max(crest * TER_HEIGHT, seaLevel > 0 ? TER_SEA : 0);
      return rt;
    },
    warmUp() {
      const rt = this.bakeHeight(0, 0, new THREE.Vector3(0, 1, 0), 0.5, 0.5, 0, 8);
      rt.dispose();
    },
    dispose() {
      q.quad.geometry.dispose();
      mat.dispose();
      detail.forEach((t) => t.dispose());
    },
  };
}

const GROUND_VS = /* glsl */ `
uniform sampler2D uHeight;
uniform float uTexel;
varying vec3 vWorld;
varying vec3 vN;
varying float vH;
float hAt(vec2 uv) { return texture2D(uHeight, uv).r * ${TER_HEIGHT.toFixed(1)}; }
void main() {
  float h = hAt(uv);
  float d = ${TER_SIZE.toFixed(1)} * uTexel;
  float hx = hAt(uv + vec2(uTexel, 0.0)) - hAt(uv - vec2(uTexel, 0.0));
  float hz = hAt(uv - vec2(0.0, uTexel)) - hAt(uv + vec2(0.0, uTexel));
  vN = normalize(vec3(-hx, 2.0 * d, -hz));
  vH = h / ${TER_HEIGHT.toFixed(1)};
  vec4 w = modelMatrix * vec4(position.x, h, position.z, 1.0);
  vWorld = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const AIR_FS = /* glsl */ `
uniform vec3 uSun;
uniform vec3 uSunCol;
uniform vec3 uSkyLo;
uniform vec3 uSkyHi;
uniform vec3 uCam;
uniform float uFogK;
vec3 air(vec3 col, vec3 p) {
  float k = 1.0 - exp(-distance(p, uCam) * uFogK);
  return mix(col, uSkyLo * 0.9 + uSkyHi * 0.1, clamp(k, 0.0, 1.0));
}`;

const GROUND_FS = /* glsl */ `
uniform vec3 uRockLo;
uniform vec3 uRockHi;
${AIR_FS}
varying vec3 vWorld;
varying vec3 vN;
varying float vH;
void main() {
  vec3 n = normalize(vN);
  float lit = max(dot(n, normalize(uSun)), 0.0);
  vec3 rock = mix(uRockLo, uRockHi, clamp(vH * 1.6 + 0.2 * n.y, 0.0, 1.0));
  vec3 col = rock * (uSunCol * lit + 0.35 * uSkyLo + 0.25 * uSkyHi + 0.03);
  gl_FragColor = vec4(air(col, vWorld), 1.0);
}`;

const SEA_VS = /* glsl */ `
varying vec3 vWorld;
void main() {
  vec4 w = modelMatrix * vec4(position, 1.0);
  vWorld = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const SEA_FS = /* glsl */ `
uniform vec3 uWaterLo;
uniform vec3 uWaterHi;
${AIR_FS}
varying vec3 vWorld;
void main() {
  vec3 v = normalize(vWorld - uCam);
  vec3 r = reflect(v, vec3(0.0, 1.0, 0.0));
  float glint = pow(max(dot(r, normalize(uSun)), 0.0), 60.0);
  vec3 col = mix(uWaterLo, uWaterHi, 0.5 + 0.5 * r.y) + uSunCol * glint * 0.8 + uSkyLo * 0.2;
  gl_FragColor = vec4(air(col, vWorld), 1.0);
}`;

export function createStandinGround(_renderer: THREE.WebGLRenderer, _tier: Tier, _baker: TerrainBaker): VistaGround {
  const uniforms: Record<string, THREE.IUniform> = {
    uHeight: { value: null },
    uTexel: { value: 1 / 256 },
    uSun: { value: new THREE.Vector3(0, 1, 0) },
    uSunCol: { value: new THREE.Color(1, 1, 1) },
    uSkyLo: { value: new THREE.Color(0.5, 0.5, 0.5) },
    uSkyHi: { value: new THREE.Color(0.1, 0.1, 0.2) },
    uCam: { value: new THREE.Vector3() },
    uFogK: { value: 0.0003 },
    uRockLo: { value: new THREE.Color(0.2, 0.2, 0.2) },
    uRockHi: { value: new THREE.Color(0.6, 0.6, 0.6) },
    uWaterLo: { value: new THREE.Color(0.03, 0.06, 0.09) },
    uWaterHi: { value: new THREE.Color(0.2, 0.4, 0.5) },
  };
  const group = new THREE.Group();
  const geo = new THREE.PlaneGeometry(TER_SIZE, TER_SIZE, 96, 96);
  geo.rotateX(-Math.PI / 2);
  const terrain = new THREE.Mesh(geo, new THREE.ShaderMaterial({ vertexShader: GROUND_VS, fragmentShader: GROUND_FS, uniforms }));
  terrain.frustumCulled = false;
  const seaGeo = new THREE.PlaneGeometry(14000, 14000, 16, 16);
  seaGeo.rotateX(-Math.PI / 2);
  const sea = new THREE.Mesh(seaGeo, new THREE.ShaderMaterial({ vertexShader: SEA_VS, fragmentShader: SEA_FS, uniforms }));
  sea.position.y = TER_SEA;
  sea.renderOrder = -1;
  sea.frustumCulled = false;
  sea.visible = false;
  group.add(sea, terrain);
  group.traverse((o) => o.layers.set(VISTA_LAYER));
  group.visible = false;
  let height: HeightTarget | null = null;
  const rgb = (u: string, v: [number, number, number]) => (uniforms[u].value as THREE.Color).setRGB(v[0], v[1], v[2]);
  return {
    group,
    uniforms,
    setLanding(l: GroundLanding) {
      height = l.height;
      uniforms.uHeight.value = l.height.texture;
      uniforms.uTexel.value = 1 / l.height.width;
      (uniforms.uSun.value as THREE.Vector3).copy(l.sun).normalize();
      rgb('uSunCol', l.sunCol);
      rgb('uSkyLo', l.skyLo);
      rgb('uSkyHi', l.skyHi);
      rgb('uRockLo', l.rockLo);
      rgb('uRockHi', l.rockHi);
      uniforms.uFogK.value = l.fogK;
      sea.visible = l.sea > 0;
      if (l.ocean) {
        rgb('uWaterLo', l.ocean.waterLo);
        rgb('uWaterHi', l.ocean.waterHi);
      }
    },
    placeBoulders() {},
    clearBoulders() {},
    bakeBoulderShadows() {},
    update(_t, camera) {
      (uniforms.uCam.value as THREE.Vector3).copy(camera.position);
      sea.position.x = camera.position.x;
      sea.position.z = camera.position.z;
    },
    setVisible(on) {
      group.visible = on;
    },
    release() {
      height = null;
      uniforms.uHeight.value = null;
    },
    dispose() {
      void height;
      geo.dispose();
      seaGeo.dispose();
      (terrain.material as THREE.Material).dispose();
      (sea.material as THREE.Material).dispose();
    },
  };
}

const PANO_FS = /* glsl */ `
precision highp float;
varying vec2 vUv;
uniform vec3 uLo;
uniform vec3 uHi;
uniform vec3 uSun;
uniform vec3 uSunCol;
uniform vec3 uMoon;
uniform float uMoonR;
uniform float uStarK;
float h1(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
void main() {
  float lon = (vUv.x - 0.5) * 6.2831853;
  float lat = (vUv.y - 0.5) * 3.1415927;
  vec3 d = vec3(sin(lon) * cos(lat), sin(lat), -cos(lon) * cos(lat));
  float up = max(d.y, 0.0);
  vec3 col = mix(uLo, uHi, pow(up, 0.45));
  if (d.y < 0.0) col = uLo * (0.55 + 0.45 * exp(8.0 * d.y));
  float s = max(dot(d, normalize(uSun)), 0.0);
  col += uSunCol * (pow(s, 900.0) * 4.0 + pow(s, 12.0) * 0.25);
  float m = dot(d, normalize(uMoon));
  if (uMoonR > 0.0 && m > cos(uMoonR * 0.25)) col = mix(col, vec3(0.8, 0.78, 0.72), 0.85);
  float st = step(0.9975, h1(floor(vUv * vec2(1024.0, 512.0)))) * uStarK * up;
  col += vec3(st);
  gl_FragColor = vec4(col, 1.0);
}`;

const DOME_VS = /* glsl */ `
varying vec3 vDir;
void main() {
  vDir = normalize(position);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const DOME_FS = /* glsl */ `
uniform sampler2D uPano;
uniform float uHasPano;
uniform float uFadeK;
uniform float uHW;
uniform float uSkySat;
varying vec3 vDir;
void main() {
  vec3 d = normalize(vDir);
  vec2 uv = vec2(atan(d.x, -d.z) / 6.2831853 + 0.5, asin(clamp(d.y, -1.0, 1.0)) / 3.1415927 + 0.5);
  vec3 col = uHasPano > 0.5 ? texture2D(uPano, uv).rgb : vec3(0.0);
  float g = dot(col, vec3(0.35, 0.5, 0.15));
  col = mix(vec3(g), col, uSkySat);
  float a = 1.0 - clamp(uFadeK * (1.0 - uHW * 0.45 * (1.0 - max(d.y, 0.0))), 0.0, 1.0);
  gl_FragColor = vec4(col, a);
}`;

export function createStandinSky(renderer: THREE.WebGLRenderer, _tier: Tier, _seed: number, _generic: THREE.Texture): VistaSky {
  const pano = new THREE.ShaderMaterial({
    vertexShader: QUAD_VS, fragmentShader: PANO_FS,
    uniforms: {
      uLo: { value: new THREE.Color() }, uHi: { value: new THREE.Color() }, uSun: { value: new THREE.Vector3(0, 1, 0) },
      uSunCol: { value: new THREE.Color() }, uMoon: { value: new THREE.Vector3(0, 1, 0) }, uMoonR: { value: 0 }, uStarK: { value: 0 },
    },
  });
  const q = quadScene(pano);
  const domeUniforms: Record<string, THREE.IUniform> = {
    uPano: { value: null }, uHasPano: { value: 0 }, uFadeK: { value: 0 }, uHW: { value: 0.85 }, uSkySat: { value: 1 },
  };
  const dome = new THREE.Mesh(
    new THREE.SphereGeometry(5000, 32, 16),
    new THREE.ShaderMaterial({ vertexShader: DOME_VS, fragmentShader: DOME_FS, uniforms: domeUniforms, side: THREE.BackSide, depthWrite: false }),
  );
  dome.frustumCulled = false;
  const group = new THREE.Group();
  group.add(dome);
  group.traverse((o) => o.layers.set(VISTA_LAYER));
  group.visible = false;
  const u = pano.uniforms;
  return {
    group,
    dome,
    domeUniforms,
    bakeSky(p: SkyParams) {
      const rt = halfTarget(512, 256, 'vista sky');
      (u.uLo.value as THREE.Color).setRGB(...p.skyLo);
      (u.uHi.value as THREE.Color).setRGB(...p.skyHi);
      (u.uSun.value as THREE.Vector3).copy(p.sun);
      (u.uSunCol.value as THREE.Color).setRGB(...p.sunCol);
      (u.uMoon.value as THREE.Vector3).copy(p.moonDir ?? new THREE.Vector3(0, 1, 0));
      u.uMoonR.value = p.moonR ?? 0;
      u.uStarK.value = p.starK ?? 0.5;
      renderTo(renderer, rt, q);
      return rt;
    },
    setPanorama(rt) {
      domeUniforms.uPano.value = rt ? rt.texture : null;
      domeUniforms.uHasPano.value = rt ? 1 : 0;
    },
    linkGround() {},
    setAuroraCurtains() {},
    setCurtain() {},
    setVistaWeather() {},
    stepVistaWeather() {},
    setCloudSheets() {},
    resizeWx() {},
    update(_t, camera) {
      dome.position.copy(camera.position);
    },
    setVisible(on) {
      group.visible = on;
    },
    dispose() {
      q.quad.geometry.dispose();
      pano.dispose();
      dome.geometry.dispose();
      (dome.material as THREE.Material).dispose();
    },
  };
}
