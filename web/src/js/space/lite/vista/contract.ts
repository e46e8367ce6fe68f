// The pieces a planet-side vista is assembled from, and what each promises the
// vista run. The terrain baker and ground, the sky, and the orbital rig are
// separate modules; the run (director) only talks to them through these types,
// so each can be built, tested and replaced on its own.
import type * as THREE from 'three';
import type { Tier } from '../quality';

/** Everything a vista draws lives on this render layer and is hidden outside a vista. */
export const VISTA_LAYER = 1;

// ---------------------------------------------------------------- terrain ---

/** The baked height map of one landing: r height 0..1, g sun shadow, b occlusion,
 * a lava mask (volcano) or river discharge (hydraulic forms). */
export type HeightTarget = THREE.WebGLRenderTarget & {
  /** The walked corridor's crest in world units (the camera must clear it). */
  floorY: number;
};

export interface TerrainBaker {
  /** One landing's height map; the caller owns and disposes the target. */
  bakeHeight(
    seed: number,
    form: number,
    sun: THREE.Vector3,
    f1?: number,
    f2?: number,
    seaLevel?: number,
    resolution?: number,
  ): HeightTarget;
  /** The seven micro-detail textures, by detail kind (0 doubles as the generic detail). */
  readonly detail: readonly THREE.Texture[];
  /** Compiles every bake program at a tiny size (called once at load). */
  warmUp(): void;
  dispose(): void;
}

/** createTerrainBaker(renderer) in ./terrain */
export type TerrainBakerFactory = (renderer: THREE.WebGLRenderer) => TerrainBaker;

export type RGB = [number, number, number];

/** The per-landing values of the ground, sea and boulders (written once per landing). */
export interface GroundLanding {
  height: HeightTarget;
  /** The landform's micro-detail texture. */
  detail: THREE.Texture;
  /** The generic detail texture (kind 0): water ripples. */
  generic: THREE.Texture;
  sun: THREE.Vector3;
  sunCol: RGB;
  rockLo: RGB;
  rockHi: RGB;
  rockLo2: RGB;
  rockHi2: RGB;
  oxide: RGB;
  loose: RGB;
  /** Seed of the field mixing the two rock families. */
  seedT: number;
  skyLo: RGB;
  skyHi: RGB;
  veg: boolean;
  /** Haze density. */
  fogK: number;
  /** Valley-haze datum and scale height (world units). */
  fogY0: number;
  fogH: number;
  /** Ground-drift strength. */
  gHazeK: number;
  /** Sea level in height units (0 = dry). */
  sea: number;
  /** The map's alpha is river discharge. */
  wet: boolean;
  cloudSh: number;
  /** Cloud drift direction times speed (world units per second ×1e-5). */
  cloudW: [number, number];
  cloudSeed: number;
  /** Ocean landings only. */
  ocean: null | { swell: number; glitter: number; waterHi: RGB; waterLo: RGB; skyLo: RGB };
}

export interface VistaGround {
  /** Terrain, sea and boulders (layer 1, hidden until shown). */
  readonly group: THREE.Group;
  /** The terrain material's uniforms by their shader names (shared by reference with the
   * sea, the boulders and the sky's cloud sheets). */
  readonly uniforms: Record<string, THREE.IUniform>;
  setLanding(l: GroundLanding): void;
  /** Places the boulders for this landing, measured from the settled mid-hold camera. */
  placeBoulders(seed: number, camRef: THREE.Vector3, walk: number): void;
  /** No boulders on this landing. */
  clearBoulders(): void;
  bakeBoulderShadows(): void;
  /** Per frame: live camera, unwrapped simulation clock, valley-haze gate 0..1. */
  update(simTime: number, camera: THREE.Camera, hazeGate: number): void;
  setVisible(on: boolean): void;
  /** Drops the landing's height map (the textures are the caller's). */
  release(): void;
  dispose(): void;
}

/** createVistaGround(renderer, tier, baker) in ./ground */
export type VistaGroundFactory = (renderer: THREE.WebGLRenderer, tier: Tier, baker: TerrainBaker) => VistaGround;

// -------------------------------------------------------------------- sky ---

/** Panorama parameters; absent values take their defaults. */
export interface SkyParams {
  skyLo: RGB;
  skyHi: RGB;
  sun: THREE.Vector3;
  keyDir?: THREE.Vector3;
  sunCol: RGB;
  moonDir?: THREE.Vector3;
  moonR?: number;
  moonTint?: RGB;
  ringK?: number;
  galAxis?: THREE.Vector3;
  starK?: number;
  galGain?: number;
  space?: boolean;
  seedS?: number;
  cloudK?: number;
  cldShape?: number;
  sun2?: THREE.Vector3;
  sun2K?: number;
  moon2Dir?: THREE.Vector3;
  moon2R?: number;
  aurK?: number;
  giantDir?: THREE.Vector3;
  giantR?: number;
  giantSpin?: THREE.Vector3;
  giantCol1?: RGB;
  giantCol2?: RGB;
  giantRingK?: number;
  giantSeed?: number;
  arcAxis?: THREE.Vector3;
  arcTint?: RGB;
  arcK?: number;
  arcW?: number;
  farK?: number;
  airK?: number;
}

export interface VistaSky {
  /** Dome, aurora curtains, weather motes and cloud sheets (layer 1, hidden until shown). */
  readonly group: THREE.Group;
  readonly dome: THREE.Mesh;
  /** Dome uniforms: uFadeK (0 solid .. 1 gone), uHW (horizon lag), uSkySat. */
  readonly domeUniforms: Record<string, THREE.IUniform>;
  /** Bakes a panorama (at `size` when given, else the size its bodies call for);
   * the caller owns and disposes the target. */
  bakeSky(p: SkyParams, size?: [number, number]): THREE.WebGLRenderTarget;
  /** The panorama the dome samples (null: none). */
  setPanorama(rt: THREE.WebGLRenderTarget | null): void;
  /** Shares the ground's air (sky colours, camera, haze, cloud drift) by reference. */
  linkGround(groundUniforms: Record<string, THREE.IUniform>): void;
  setAuroraCurtains(on: boolean, colour?: RGB): void;
  /** Places curtain i (0..2) and sets its alpha (hidden at or below 0.01). */
  setCurtain(i: number, x: number, y: number, z: number, alpha: number): void;
  setVistaWeather(kind: 'snow' | 'ash' | null, seed: number): void;
  stepVistaWeather(dt: number, camX: number, camZ: number): void;
  setCloudSheets(on: boolean, strength: number, shape: number, seed: number): void;
  resizeWx(width: number, height: number): void;
  /** Per frame: the dome follows the camera; clocks advance. */
  update(simTime: number, camera: THREE.Camera): void;
  setVisible(on: boolean): void;
  dispose(): void;
}

/** createVistaSky(renderer, tier, universeSeed, generic detail texture) in ./sky */
export type VistaSkyFactory = (renderer: THREE.WebGLRenderer, tier: Tier, universeSeed: number, generic: THREE.Texture) => VistaSky;

// ---------------------------------------------------------------- orbital ---

/** The per-vista composition of an orbital vista. */
export interface OrbComposition {
  side: 1 | -1;
  framing: number;
  pz: number;
  pyK: number;
  px: number;
  mAz: number;
  mEl: number;
  mS: number;
  mDist: number;
  rx: number;
  ry: number;
  rz: number;
  sunAz: number;
  sunEl: number;
  sunZ: number;
  /** 0 terran, 1 lava, 2 ice, 3 gas */
  type: number;
  akIn: number;
  recK: number;
}

/** What the flight's camera pose is during an orbital exit. */
export interface FlightPose {
  position: THREE.Vector3;
  quaternion: THREE.Quaternion;
}

export interface OrbitalRig {
  /** Planet, atmosphere, ring, crest sun and moon (layer 1, hidden until shown). */
  readonly group: THREE.Group;
  /** Bakes the surface and relief maps for this vista and shows the rig; the sky's dome is the run's. */
  begin(comp: OrbComposition, seedV: number, sector: number, sunDir: THREE.Vector3): void;
  /** Hold: places the camera and the rig at hold time th (seconds since the cover peaked). */
  hold(th: number, camera: THREE.PerspectiveCamera): void;
  /** Exit step te (0..ORB_X_END): returns the dome fade 0..1; the camera is the flight's. */
  exit(te: number, camera: THREE.PerspectiveCamera): number;
  /** Hides the rig and frees the per-vista maps. */
  end(): void;
  warmUp(): void;
  dispose(): void;
}

/** Bake sizes below the tier's (software rasterizers, tests); absent values keep the tier's. */
export interface OrbitalSizeOptions {
  sizes?: { surf?: number; norm?: number; moon?: number };
}

/** createOrbitalRig(renderer, tier, universeSeed, options) in ./orbital */
export type OrbitalRigFactory = (
  renderer: THREE.WebGLRenderer,
  tier: Tier,
  universeSeed: number,
  options?: OrbitalSizeOptions,
) => OrbitalRig;

/** planOrbitalComposition in ./orbital: the composition's draws, in order, from the
 * sector's tagged stream; `kind` and `horizon` are the landing palette's. */
export type OrbitalPlanner = (
  streams: import('../seed').Streams,
  sector: number,
  kind: number,
  horizon: RGB,
  pins: { forceorbshot: number | null },
  log?: (line: string) => void,
) => OrbComposition;
