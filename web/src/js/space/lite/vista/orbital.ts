// The orbital vista: a planet's limb across the lower frame with its air rim,
// the star cresting the limb, a dark moon in a lower corner and, on gas
// giants, a ring plane. The bodies are built once per universe and only
// re-textured, moved and shown per vista; the numbers come from ./orbitalPlan.
import * as THREE from 'three';
import { mulberry32, Streams, type Stream } from '../seed';
import type { Tier } from '../quality';
import { roughenRock, rockMat } from '../rocks';
import { glowSprite } from '../glow';
import { ringStripParams } from '../heroSystem';
import { ringStripTexture } from '../heroBuild';
import { RECIPES, planetBakeParams, type Recipe } from '../planetRecipes';
import { bakePlanetMaps, disposeMaps, type BakeFn, type PlanetMaps } from '../planetBake';
import { fragOut, mkMat } from '../panini';
import { VISTA_LAYER, type FlightPose, type OrbComposition, type OrbitalRig } from './contract';
import {
  ORB_FAR, ORB_IN, ORB_MOON_R, ORB_RING_IN, ORB_RING_OUT, ORB_X_END, orbDomeFade, orbExitFrame, orbGazeK, orbHoldFrame,
  orbMoonCarveStream, orbMoonCharacter, orbMoonLoadStream, orbRadius, orbRingScale, orbRingStream, orbSinkAngle,
  type OrbFrame,
} from './orbitalPlan';
import { ATMO_FS, ORB_NORM_FS, ORB_SURF_FS, PLANET_FS, PLANET_VS, RING_FS, RING_VS, SHELL_VS } from './orbitalShaders';

export * from './orbitalPlan';

/** The orbital surface's size by tier (capped by the device). */
export const ORB_SURF_RES: readonly [number, number, number] = [2048, 3072, 4096];
/** The relief map's size by tier. */
export const ORB_NORM_RES: readonly [number, number, number] = [1024, 1024, 2048];

/** Sizes that tests and small devices may lower. */
export interface OrbitalSizes {
  surf?: number;
  norm?: number;
  /** The moon's surface at load (its character's own size when absent). */
  moon?: number;
}

export interface OrbitalOptions {
  sizes?: OrbitalSizes;
}

const BAKE_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

type Baker = BakeFn & { hdr(w: number, h: number, fragment: string, uniforms: Record<string, THREE.IUniform>): THREE.WebGLRenderTarget; dispose(): void };

/**
 * One full-screen quad rendered into a new target. A target the device cannot
 * hold (too large, or no half-float colour buffers) throws, so the run can give
 * up its vistas instead of drawing black.
 */
function makeBaker(renderer: THREE.WebGLRenderer): Baker {
  const scene = new THREE.Scene();
  const cam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2));
  quad.frustumCulled = false;
  scene.add(quad);
  const keep = new Map<string, THREE.ShaderMaterial>();
  const maxTex = renderer.capabilities.maxTextureSize || 4096;
  const run = (w: number, h: number, fragment: string, uniforms: Record<string, THREE.IUniform>, mip: boolean, half: boolean) => {
    if (w > maxTex || h > maxTex) throw new Error(`orbital vista: a ${w}x${h} map exceeds the device's ${maxTex}`);
    if (half && !renderer.extensions.has('EXT_color_buffer_float') && !renderer.extensions.has('EXT_color_buffer_half_float')) {
      throw new Error('orbital vista: the device cannot render to half-float maps');
    }
    const rt = new THREE.WebGLRenderTarget(w, h, {
      depthBuffer: false,
      type: half ? THREE.HalfFloatType : THREE.UnsignedByteType,
      minFilter: mip ? THREE.LinearMipmapLinearFilter : THREE.LinearFilter,
      magFilter: THREE.LinearFilter,
      generateMipmaps: mip,
      wrapS: THREE.RepeatWrapping,
      wrapT: THREE.ClampToEdgeWrapping,
    });
    let mat = keep.get(fragment);
    if (mat) {
      for (const k of Object.keys(uniforms)) mat.uniforms[k] = uniforms[k];
    } else {
      mat = new THREE.ShaderMaterial({
        glslVersion: THREE.GLSL3, vertexShader: BAKE_VS, fragmentShader: fragOut(fragment), uniforms,
        depthTest: false, depthWrite: false,
      });
      keep.set(fragment, mat);
    }
    quad.material = mat;
    const prev = renderer.getRenderTarget();
    const gl = renderer.getContext();
    gl.getError();
    renderer.setRenderTarget(rt);
    const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
    renderer.render(scene, cam);
    renderer.setRenderTarget(prev);
    const err = gl.getError();
    if (status !== gl.FRAMEBUFFER_COMPLETE || err === gl.OUT_OF_MEMORY) {
      rt.dispose();
      throw new Error(`orbital vista: a ${w}x${h} map cannot be allocated (framebuffer ${status}, error ${err})`);
    }
    return rt;
  };
  const bake = ((w: number, h: number, fragment: string, uniforms: Record<string, THREE.IUniform>, mip = false) =>
    run(w, h, fragment, uniforms, mip, false)) as Baker;
  bake.hdr = (w, h, fragment, uniforms) => run(w, h, fragment, uniforms, true, true);
  bake.dispose = () => {
    for (const m of keep.values()) m.dispose();
    keep.clear();
    quad.geometry.dispose();
  };
  return bake;
}

/** The per-universe hue turn of an orbital surface, in radians. */
export const orbHueTurn = (s: number) => ((((0.727 * s) % 1) + 1) % 1 - 0.5) * 0.44;

/** An equirect albedo map (alpha: self-illumination) of one orbital world; size (w, w/2). */
export function bakeOrbitalSurfWith(bake: Baker, seed: number, type: number, w: number): THREE.WebGLRenderTarget {
  return bake.hdr(w, w / 2, ORB_SURF_FS, {
    uSeed: { value: seed }, uType: { value: type }, uHue: { value: orbHueTurn(seed) },
  });
}

/** An equirect relief normal map of the same field; size (w, w/2). */
export function bakeOrbitalNormWith(bake: Baker, seed: number, w: number): THREE.WebGLRenderTarget {
  return bake.hdr(w, w / 2, ORB_NORM_FS, {
    uSeed: { value: seed }, uTexel: { value: new THREE.Vector2(1 / w, 2 / w) },
  });
}

/** The flat relief bound whenever no orbital relief map exists. */
export function neutralNormal(): THREE.DataTexture {
  const t = new THREE.DataTexture(new Uint8Array([128, 128, 255, 255]), 1, 1, THREE.RGBAFormat);
  t.needsUpdate = true;
  return t;
}

/** A tiny all-black stand-in for maps not baked yet. */
function blank(): THREE.DataTexture {
  const t = new THREE.DataTexture(new Uint8Array([0, 0, 0, 0]), 1, 1, THREE.RGBAFormat);
  t.needsUpdate = true;
  return t;
}

/** The moon's bake recipe: a cratered airless rock in its character's colours. */
function moonRecipe(SEED: number): { recipe: Recipe; size: number; stream: Stream } {
  const c = orbMoonCharacter(SEED);
  const recipe: Recipe = {
    ...RECIPES.barren, ocean: c.ocean, low: c.low, high: c.high, ice: c.ice,
    atmo: [0.02, 0.02, 0.02], clouds: 0, sea: 0.3, crater: 1, surfrich: 1, canyon: 0,
  };
  return { recipe, size: c.size, stream: mulberry32(c.bakeSeed) };
}

const onLayer = (o: THREE.Object3D) => o.traverse((c) => c.layers.set(VISTA_LAYER));

export interface OrbitalRigExt extends OrbitalRig {
  readonly planet: THREE.Mesh;
  readonly atmosphere: THREE.Mesh;
  readonly ring: THREE.Mesh;
  readonly moon: THREE.Mesh;
  readonly crest: THREE.Group;
  readonly R: number;
  /** The exit step with the flight's pose given outright instead of read from the camera. */
  exitWith(te: number, camera: THREE.PerspectiveCamera, flight: FlightPose): number;
  /** Bakes one orbital surface map (for the warm-up and the tests); the caller disposes it. */
  bakeOrbitalSurf(seed: number, type: number): THREE.WebGLRenderTarget;
  bakeOrbitalNorm(seed: number): THREE.WebGLRenderTarget;
  /** Re-carves the moon for a vista at the given scale. */
  reshapeOrbMoon(stream: Stream, scale: number): void;
  /** The current frame's offsets (null outside a vista). */
  readonly frame: OrbFrame | null;
}

/**
 * The orbital rig of a universe. Allocates every body at once; `begin` bakes
 * the per-vista maps, `hold` and `exit` place things, `end` frees the maps.
 */
export function createOrbitalRig(renderer: THREE.WebGLRenderer, tier: Tier, universeSeed: number, opts: OrbitalOptions = {}): OrbitalRigExt {
  const SEED = universeSeed >>> 0;
  const streams = new Streams(SEED);
  const R = orbRadius(SEED);
  const ringScale = orbRingScale(SEED);
  const bake = makeBaker(renderer);
  const maxTex = renderer.capabilities.maxTextureSize || 4096;
  const surfSize = Math.min(opts.sizes?.surf ?? ORB_SURF_RES[tier], maxTex);
  const normSize = Math.min(opts.sizes?.norm ?? ORB_NORM_RES[tier], maxTex);

  const group = new THREE.Group();
  group.name = 'orbital-vista';
  group.visible = false;

  const neutral = neutralNormal();
  const black = blank();
  // Until a vista sets it: the composition's contre-jour class.
  const sun = new THREE.Vector3(0.8, 0.22, -0.28).normalize();

  // Planet.
  const planetU = {
    uSurf: { value: black as THREE.Texture }, uNorm: { value: neutral as THREE.Texture },
    uSun: { value: sun }, uSunCol: { value: new THREE.Vector3(1.0, 0.97, 0.9) }, uType: { value: 0 },
  };
  const planetGeo = new THREE.SphereGeometry(R, 192, 128);
  const planet = new THREE.Mesh(planetGeo, mkMat({ vertexShader: PLANET_VS, fragmentShader: PLANET_FS, uniforms: planetU }));
  planet.frustumCulled = false;
  group.add(planet);

  // Air shell: back faces, added over the sky and around the limb.
  const atmoU = { uCentre: { value: new THREE.Vector3() }, uSun: { value: sun }, uR: { value: R } };
  const atmoGeo = new THREE.SphereGeometry(1.075 * R, 128, 96);
  const atmosphere = new THREE.Mesh(atmoGeo, mkMat({
    vertexShader: SHELL_VS, fragmentShader: ATMO_FS, uniforms: atmoU, side: THREE.BackSide,
    transparent: true, blending: THREE.AdditiveBlending, depthWrite: false,
  }));
  atmosphere.frustumCulled = false;
  group.add(atmosphere);

  // Ring plane (gas giants only).
  const ringU = {
    uStrip: { value: black as THREE.Texture }, uSun: { value: sun }, uCentre: { value: new THREE.Vector3() },
    uIn: { value: ORB_RING_IN * R }, uOut: { value: ORB_RING_OUT * R }, uFade: { value: 1 },
  };
  const ringGeo = new THREE.RingGeometry(ORB_RING_IN * R, ORB_RING_OUT * R, 160, 4);
  const ring = new THREE.Mesh(ringGeo, mkMat({
    vertexShader: RING_VS, fragmentShader: RING_FS, uniforms: ringU, side: THREE.DoubleSide, transparent: true, depthWrite: false,
  }));
  ring.scale.setScalar(ringScale);
  ring.frustumCulled = false;
  ring.visible = false;
  group.add(ring);

  // Crest sun.
  const crest = new THREE.Group();
  crest.add(glowSprite(1050, 'rgba(255,252,244,1)', 'rgba(255,166,72,0.7)', 0.95));
  crest.add(glowSprite(2400, 'rgba(255,124,44,0.32)', 'rgba(255,44,12,0.0)', 0.8));
  const streakA = glowSprite(2600, 'rgba(255,238,205,0.9)', 'rgba(255,150,80,0.0)', 0.5);
  streakA.scale.set(2600, 150, 1);
  const streakB = glowSprite(2600, 'rgba(255,238,205,0.9)', 'rgba(255,150,80,0.0)', 0.5);
  streakB.scale.set(150, 2600, 1);
  crest.add(streakA, streakB);
  for (const s of crest.children) s.frustumCulled = false;
  group.add(crest);

  // Foreground moon, carved once at load.
  const moonGeo = new THREE.SphereGeometry(ORB_MOON_R, 96, 64);
  const pristine = roughenRock(moonGeo, ORB_MOON_R, orbMoonLoadStream(SEED));
  const mr = moonRecipe(SEED);
  let moonMaps: PlanetMaps;
  try {
    moonMaps = bakePlanetMaps(
      bake, { ...planetBakeParams(streams, mr.stream, mr.recipe), clouds: 0 }, mr.recipe,
      Math.min(opts.sizes?.moon ?? mr.size, maxTex),
    );
  } catch (e) {
    // A device too small for the moon gets no rig at all: free what was built.
    for (const m of [planet, atmosphere, ring]) {
      m.geometry.dispose();
      (m.material as THREE.Material).dispose();
    }
    for (const s of crest.children) ((s as THREE.Sprite).material as THREE.Material).dispose();
    moonGeo.dispose();
    neutral.dispose();
    black.dispose();
    bake.dispose();
    throw e;
  }
  const moonMat = rockMat(moonMaps, [0.6, 0.46, 0.55]);
  const moon = new THREE.Mesh(moonGeo, moonMat);
  moon.frustumCulled = false;
  group.add(moon);

  onLayer(group);

  let comp: OrbComposition | null = null;
  let surf: THREE.WebGLRenderTarget | null = null;
  let norm: THREE.WebGLRenderTarget | null = null;
  let strip: THREE.DataTexture | null = null;
  let last: OrbFrame | null = null;
  let holdQ = new THREE.Quaternion();
  let sink: number | null = null;
  let frame: OrbFrame | null = null;
  const flightQ = new THREE.Quaternion();
  const flightP = new THREE.Vector3();

  const freeMaps = () => {
    surf?.dispose();
    norm?.dispose();
    strip?.dispose();
    surf = norm = strip = null;
    planetU.uSurf.value = black;
    planetU.uNorm.value = neutral;
    ringU.uStrip.value = black;
  };

  const reshapeOrbMoon = (stream: Stream, scale: number) => {
    roughenRock(moonGeo, ORB_MOON_R, stream, pristine, ORB_MOON_R * scale);
  };

  /** Places every body at `origin` plus the frame's offsets. */
  const place = (origin: THREE.Vector3, f: OrbFrame) => {
    planet.position.set(origin.x + f.planet[0], origin.y + f.planet[1], origin.z + f.planet[2]);
    planet.rotation.set(0, f.spin, 0);
    atmosphere.position.copy(planet.position);
    ring.position.copy(planet.position);
    atmoU.uCentre.value.copy(planet.position);
    ringU.uCentre.value.copy(planet.position);
    crest.position.set(origin.x + f.crest[0], origin.y + f.crest[1], origin.z + f.crest[2]);
    moon.position.set(origin.x + f.moon[0], origin.y + f.moon[1], origin.z + f.moon[2]);
    moon.rotation.set(f.moonRot[0], f.moonRot[1], f.moonRot[2]);
    moonMat.opacity = f.moonFade;
    moon.visible = f.moonFade > 0.002;
    frame = f;
  };

  const hide = () => {
    group.visible = false;
    frame = null;
  };

  const rig: OrbitalRigExt = {
    group, planet, atmosphere, ring, moon, crest, R,
    get frame() {
      return frame;
    },

    bakeOrbitalSurf: (seed, type) => bakeOrbitalSurfWith(bake, seed, type, surfSize),
    bakeOrbitalNorm: (seed) => bakeOrbitalNormWith(bake, seed, normSize),
    reshapeOrbMoon,

    begin(c, seedV, sector, sunDir) {
      freeMaps();
      comp = c;
      last = null;
      sink = null;
      surf = rig.bakeOrbitalSurf(seedV, c.type);
      norm = rig.bakeOrbitalNorm(seedV);
      planetU.uSurf.value = surf.texture;
      planetU.uNorm.value = norm.texture;
      planetU.uType.value = c.type;
      sun.copy(sunDir).normalize();
      // The moon: scaled and re-carved for this shot, lit by the same star.
      moon.scale.setScalar(c.mS);
      reshapeOrbMoon(orbMoonCarveStream(streams, sector), c.mS);
      (moonMat.uniforms.uKey.value as THREE.Vector3).copy(sun);
      moonMat.opacity = 1;
      moon.visible = true;
      if (c.type === 3) {
        const sr = orbRingStream(streams, sector);
        strip = ringStripTexture(ringStripParams(sr));
        ringU.uStrip.value = strip;
        ring.rotation.set(Math.PI / 2 - (0.35 + 0.4 * sr()), 0, 2 * Math.PI * sr());
        ring.visible = true;
      } else {
        ring.visible = false;
      }
      group.visible = true;
      place(new THREE.Vector3(), orbHoldFrame(c, R, 0));
    },

    hold(th, camera) {
      if (!comp) return;
      const f = orbHoldFrame(comp, R, th);
      camera.position.set(0, 0, 0);
      camera.up.set(0, 1, 0);
      camera.lookAt(f.look[0], f.look[1], f.look[2]);
      camera.updateMatrixWorld();
      place(camera.position, f);
      last = f;
      holdQ = camera.quaternion.clone();
    },

    exit(te, camera) {
      return rig.exitWith(te, camera, { position: camera.position, quaternion: camera.quaternion });
    },

    exitWith(te, camera, flight) {
      const fade = orbDomeFade(te);
      if (!comp || !group.visible) return fade;
      if (te >= ORB_X_END) {
        rig.end();
        return 1;
      }
      if (!last) {
        // An exit without a hold (a pinned test time): start from the settled hold.
        last = orbHoldFrame(comp, R, ORB_IN);
        const q = new THREE.PerspectiveCamera();
        q.lookAt(last.look[0], last.look[1], last.look[2]);
        holdQ = q.quaternion.clone();
      }
      flightP.copy(flight.position);
      flightQ.copy(flight.quaternion);
      if (sink === null) {
        const halfV = (camera.fov * Math.PI) / 360;
        sink = orbSinkAngle(comp, R, ringScale, last, halfV);
      }
      const f = orbExitFrame(comp, R, last, te, sink);
      camera.position.copy(flightP);
      camera.quaternion.slerpQuaternions(holdQ, flightQ, orbGazeK(te));
      camera.updateMatrixWorld();
      place(flightP, f);
      return fade;
    },

    end() {
      hide();
      freeMaps();
      comp = null;
      last = null;
      sink = null;
    },

    warmUp() {
      const a = bakeOrbitalSurfWith(bake, 1, 0, 8);
      const b = bakeOrbitalNormWith(bake, 1, 8);
      a.dispose();
      b.dispose();
      renderer.compile(group, new THREE.PerspectiveCamera(60, 16 / 9, 1, ORB_FAR));
    },

    dispose() {
      rig.end();
      group.removeFromParent();
      for (const m of [planet, atmosphere, ring, moon]) {
        m.geometry.dispose();
        (m.material as THREE.Material).dispose();
      }
      for (const s of crest.children) ((s as THREE.Sprite).material as THREE.Material).dispose();
      disposeMaps(moonMaps);
      neutral.dispose();
      black.dispose();
      bake.dispose();
    },
  };
  return rig;
}
