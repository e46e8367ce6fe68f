// Builder of the region billboard: the galaxy bake (one program, eight
// morphologies) or the quasar bake, on a 7600-unit quad that hangs 5200 units
// from the camera (or, for a fly-by galaxy, anchors once and is flown past).
import * as THREE from 'three';
import { mkMat } from './panini';
import { GRADE_GLSL, NOISE, ROLLOFF_GLSL } from './glsl';
import type { Shared } from './scenery';
import type { BakeFn } from './planetBake';
import { angularSize, BILLBOARD_DIST, GALAXY_KINDS, QUAD, type BillboardPlan } from './galaxyPlan';

// One program per morphology (GALAXY_KIND, an index into GALAXY_KINDS): all
// eight in one program took a software rasteriser over a second to build,
// a frame the page could not draw; one alone takes a tenth to a third of that.
const GALAXY_FS = /* glsl */ `
uniform float uArms;
uniform float uWind;
uniform float uBar;
uniform float uSeed;
uniform vec3 uCore;
uniform vec3 uArm;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
float h21(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233)) + uSeed) * 43758.5453); }
// Resolved stars: one point in a fraction of the grid cells, power-law bright.
float stars(vec2 q, float cells, float share) {
  vec2 c = floor(q * cells);
  vec2 f = fract(q * cells);
  float h = h21(c);
  if (h > share) return 0.0;
  vec2 o = vec2(h21(c + 7.1), h21(c + 3.3)) * 0.6 + 0.2;
  return pow(h / share, 6.0) * exp(-dot(f - o, f - o) * cells * 2.5);
}
vec3 spiral(vec2 q, float arms, float wind) {
  float r = length(q);
  float th = atan(q.y, q.x);
  float n = fbm(vec3(q * 4.0, uSeed), 4);
  float phase = arms * (th - wind * log(r + 0.04));
  float arm = pow(0.5 + 0.5 * cos(phase + 1.5 * n), 3.0);
  float disc = exp(-r * 3.2);
  float bulge = exp(-r * r * 45.0);
  float bar = uBar * exp(-abs(q.y) * 28.0 - abs(q.x) * 5.0) * step(abs(q.x), 0.3);
  float lane = 1.0 - 0.6 * pow(0.5 + 0.5 * cos(phase - 0.7), 8.0) * smoothstep(0.05, 0.2, r);
  float knots = smoothstep(0.78, 0.95, fbm(vec3(q * 14.0, uSeed + 3.0), 3)) * arm;
  vec3 c = uArm * disc * (0.25 + 1.4 * arm) * (0.55 + 0.6 * n) * lane;
  c += vec3(1.0, 0.45, 0.65) * knots * disc * 1.4;
  c += uCore * (bulge * 2.2 + bar);
  c += mix(uArm, vec3(1.0), 0.5) * (stars(q, 90.0, 0.09) * arm + stars(q, 160.0, 0.05)) * disc * 3.0;
  return c;
}
void main() {
  vec2 q = (vUv - 0.5) * 2.3;
  float r = length(q);
  vec3 c = vec3(0.0);
#if GALAXY_KIND == 0
  c = spiral(q, uArms, uWind);
#elif GALAXY_KIND == 1
  {
    float n = fbm(vec3(q * 3.0, uSeed), 5);
    float cloud = smoothstep(0.35, 0.75, n) * exp(-r * 2.4);
    float knots = smoothstep(0.8, 0.95, fbm(vec3(q * 12.0, uSeed + 5.0), 3));
    c = uArm * cloud * 1.3 + vec3(1.0, 0.45, 0.65) * knots * cloud * 2.0 + uCore * stars(q, 120.0, 0.08) * cloud * 4.0;
    c *= 1.0 - 0.5 * smoothstep(0.55, 0.8, fbm(vec3(q * 6.0, uSeed + 9.0), 3));
  }
#elif GALAXY_KIND == 2
  {
    float sph = exp(-pow(r, 0.5) * 5.5) * 2.4;
    float shells = 0.06 * smoothstep(0.4, 0.6, r) * pow(0.5 + 0.5 * sin(r * 38.0 + uSeed), 6.0) * exp(-r * 2.0);
    c = uCore * (sph + shells) + uCore * stars(q, 150.0, 0.12) * exp(-r * 1.5) * 2.0;
    c += vec3(1.0, 0.9, 0.7) * stars(q, 40.0, 0.03) * smoothstep(0.3, 0.6, r) * 1.5;
  }
#elif GALAXY_KIND == 3
  {
    float re = length(vec2(q.x, q.y * 3.6));
    c = uCore * (exp(-re * 4.2) * 1.6 + exp(-r * r * 60.0) * 1.5) + mix(uCore, uArm, 0.6) * exp(-re * 2.2) * 0.25;
  }
#elif GALAXY_KIND == 4
  {
    vec2 o = q - vec2(0.08, 0.0);
    float ro = length(o);
    float th = atan(o.y, o.x);
    float ring = exp(-pow((ro - 0.62 - 0.04 * sin(th * 5.0 + uSeed)) / 0.05, 2.0));
    float spokes = pow(0.5 + 0.5 * cos(th * (8.0 + floor(fract(uSeed) * 5.0))), 12.0) * smoothstep(0.58, 0.15, ro) * 0.25;
    float beads = smoothstep(0.75, 0.92, fbm(vec3(o * 16.0, uSeed), 3)) * ring;
    c = uArm * ring * 1.3 + vec3(1.0, 0.45, 0.65) * beads * 2.0 + uArm * spokes * (0.5 + fbm(vec3(o * 8.0, uSeed), 2));
    c += uCore * exp(-dot(o + vec2(0.1, 0.05), o + vec2(0.1, 0.05)) * 90.0) * 2.0;
    c += uCore * exp(-dot(q - vec2(0.85, 0.32), q - vec2(0.85, 0.32)) * 400.0) * 1.2;
  }
#elif GALAXY_KIND == 5
  {
    c = spiral((q + vec2(0.36, -0.1)) * 1.25, uArms, uWind) * 0.9;
    vec2 q2 = (q - vec2(0.42, 0.22)) * 1.25 / 0.8;
    c += spiral(vec2(q2.y, -q2.x), uArms, uWind * 0.9) * 0.75;
    float tail = exp(-abs(q.y - 0.35 * sin(q.x * 2.2 + 0.8)) * 14.0) * smoothstep(1.1, 0.2, abs(q.x)) * 0.15;
    c += uArm * tail * (0.5 + fbm(vec3(q * 5.0, uSeed), 3));
  }
#elif GALAXY_KIND == 6
  {
    float warp = 0.05 * q.x * q.x * sign(q.x);
    float y = q.y - warp;
    float disc = exp(-abs(y) * 22.0) * exp(-abs(q.x) * 2.4);
    float bulge = exp(-length(vec2(q.x, q.y * 1.4)) * 7.0);
    float lane = 1.0 - 0.85 * exp(-abs(y + 0.004) * 90.0) * smoothstep(0.02, 0.12, abs(q.x)) * (0.6 + 0.6 * fbm(vec3(q * 9.0, uSeed), 3));
    c = (uArm * disc * 1.6 + uCore * bulge * 1.8) * lane;
  }
#else
  {
    float bulge = exp(-length(vec2(q.x, q.y * 1.55)) * 3.6) * 2.0;
    float re = length(vec2(q.x, q.y * 5.0));
    float ring = exp(-pow((re - 0.6) / 0.09, 2.0));
    float near = smoothstep(0.0, -0.05, q.y);
    c = uCore * bulge * (1.0 - 0.85 * ring * near) + mix(uCore, uArm, 0.4) * ring * (1.0 - near) * 0.25;
  }
#endif
  c = rolloff(c, 0.45);
  c *= smoothstep(1.15, 0.95, r);
  gl_FragColor = vec4(sqrt(max(c, 0.0)), 1.0);
}`;

const QUASAR_FS = /* glsl */ `
uniform float uSharp;
uniform float uJetW;
uniform float uJetLen;
uniform float uHalo;
uniform vec3 uCore;
uniform vec3 uGlow;
varying vec2 vUv;
${ROLLOFF_GLSL}
void main() {
  vec2 q = (vUv - 0.5) * 2.0;
  float r = length(q);
  float core = exp(-r * r * uSharp);
  float glare = exp(-r * 9.0) * 0.35;
  float jets = exp(-abs(q.x) / uJetW) * smoothstep(uJetLen, 0.05, abs(q.y)) * 0.5;
  float halo = exp(-pow((r - uHalo) / 0.025, 2.0)) * 0.06;
  vec3 c = uCore * core * 3.0 + uGlow * (glare + jets) + vec3(0.6, 0.75, 1.0) * halo;
  c = rolloff(c, 0.35) * smoothstep(1.0, 0.85, r);
  gl_FragColor = vec4(sqrt(max(c, 0.0)), 1.0);
}`;

const QUAD_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const QUAD_FS = /* glsl */ `
uniform sampler2D tImg;
uniform float uFade;
uniform float uAdd;
varying vec2 vUv;
${GRADE_GLSL}
void main() {
  vec3 c = texture(tImg, vUv).rgb;
  c *= c;
  float l = dot(c, vec3(0.3, 0.55, 0.15));
  float rim = smoothstep(0.5, 0.42, length(vUv - 0.5));
  c = grade(c, uGradeT, uGradeK) * uFade * rim;
  float a = uAdd > 0.5 ? 1.0 : clamp(l * 3.0, 0.0, 1.0) * rim * uFade;
  gl_FragColor = vec4(c, a);
}`;

/** The galaxy bake program of one morphology (its index in GALAXY_KINDS). */
export const galaxyFragment = (kind: number) => `#define GALAXY_KIND ${Math.max(0, kind)}\n${GALAXY_FS}`;
/** The billboards' bake programs (all drawn with mipmaps), for compiling ahead. */
export const BILLBOARD_FRAGMENTS: readonly string[] = [...GALAXY_KINDS.map((_, k) => galaxyFragment(k)), QUASAR_FS];

export function makeBillboard(plan: BillboardPlan, bake: BakeFn, shared: Shared) {
  if (plan.kind === 'none') return null;
  const rt =
    plan.kind === 'quasar'
      ? bake(plan.bake, plan.bake, QUASAR_FS, {
          uSharp: { value: plan.quasar!.sharp }, uJetW: { value: plan.quasar!.jetW }, uJetLen: { value: plan.quasar!.jetLen },
          uHalo: { value: plan.quasar!.haloR }, uCore: { value: new THREE.Vector3(...plan.quasar!.core) },
          uGlow: { value: new THREE.Vector3(...plan.quasar!.glow) },
        }, true)
      : bake(plan.bake, plan.bake, galaxyFragment(GALAXY_KINDS.indexOf(plan.morph!)), {
          uArms: { value: plan.arms }, uWind: { value: plan.winding },
          uBar: { value: plan.bar }, uSeed: { value: plan.seed }, uCore: { value: new THREE.Vector3(...plan.pal[0]) },
          uArm: { value: new THREE.Vector3(...plan.pal[1]) },
        }, true);
  const additive = plan.kind === 'quasar';
  const uniforms = {
    tImg: { value: rt.texture },
    uFade: { value: 1 },
    uAdd: { value: additive ? 1 : 0 },
    uGradeT: shared.uGradeT,
    uGradeK: shared.uGradeK,
    uExpo: shared.uExpo,
  };
  const mat = mkMat({
    vertexShader: QUAD_VS,
    fragmentShader: QUAD_FS,
    uniforms,
    transparent: true,
    depthWrite: false,
    depthTest: false,
    blending: additive ? THREE.AdditiveBlending : THREE.NormalBlending,
  });
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(QUAD, QUAD, 8, 8), mat);
  mesh.frustumCulled = false;
  mesh.renderOrder = -19.8;
  const dir = new THREE.Vector3(...plan.dir);
  const anchor: { p: THREE.Vector3 | null; t0: number; from: THREE.Vector3 | null } = { p: null, t0: 0, from: null };
  let distance = BILLBOARD_DIST;
  const tmp = new THREE.Vector3();

  return {
    plan,
    mesh,
    uniforms,
    /** The billboard's angular size times its fade, for the wall's hero rule (galaxies only). */
    cover(): number {
      if (plan.kind !== 'galaxy' || !mesh.visible) return 0;
      return angularSize(plan.scale, distance) * uniforms.uFade.value;
    },
    setFade(f: number) {
      uniforms.uFade.value = f;
      mesh.visible = f > 0.001;
    },
    /**
     * Placement every frame (skipped while invisible). A fly-by galaxy of the
     * current region anchors once where it hangs and eases there over 8 s;
     * then the camera flies past it.
     */
    place(camera: THREE.PerspectiveCamera, simT: number, isCurrent: boolean, worldZ: (localZ: number) => number, localZ: (z: number) => number) {
      if (!mesh.visible) return;
      const follow = tmp.copy(camera.position).addScaledVector(dir, BILLBOARD_DIST);
      let pos = follow;
      if (plan.flyby && isCurrent) {
        if (!anchor.p) {
          anchor.p = new THREE.Vector3(follow.x, follow.y, worldZ(follow.z));
          anchor.t0 = simT;
        }
        const k = Math.min(1, Math.max(0, (simT - anchor.t0) / 8));
        const s = k * k * (3 - 2 * k);
        const at = new THREE.Vector3(anchor.p.x, anchor.p.y, localZ(anchor.p.z));
        pos = follow.clone().lerp(at, s);
      }
      mesh.position.copy(pos);
      distance = plan.flyby && anchor.p ? Math.max(600, pos.distanceTo(camera.position)) : BILLBOARD_DIST;
      mesh.quaternion.copy(camera.quaternion);
      mesh.rotateZ(plan.pa);
      mesh.rotateX(plan.tilt * 0.45);
      const s = plan.scale * (plan.mirror ? -1 : 1);
      mesh.scale.set(s, plan.scale, 1);
    },
    dispose() {
      mesh.geometry.dispose();
      mat.dispose();
      rt.dispose();
    },
  };
}
export type BillboardView = NonNullable<ReturnType<typeof makeBillboard>>;
