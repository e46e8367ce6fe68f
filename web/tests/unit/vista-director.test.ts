// The vista director's timeline against recording pieces (no GPU): the cover,
// the one bake under it, the flight layer off during the hold and back at the
// veil's peak, the end that frees everything, and the session-wide drop when a
// bake fails.
import { describe, expect, test, vi } from 'vitest';
import * as THREE from 'three';
import { Streams } from '../../src/js/space/lite/seed';
import { VistaDirector, vistaPinsOf } from '../../src/js/space/lite/vista/director';
import { decideVista, TV_SWAP, vistaHoldOf } from '../../src/js/space/lite/vista/run';
import type { VistaFactories } from '../../src/js/space/lite/vista/parts';
import type { HeightTarget, TerrainBaker, VistaGround, VistaSky } from '../../src/js/space/lite/vista/contract';
import type { SectorPlan } from '../../src/js/space/lite/sectorPlan';

function fakeParts(opts: { failBake?: boolean } = {}) {
  const height = { floorY: 250, width: 8, dispose: vi.fn() } as unknown as HeightTarget;
  const skyRT = { dispose: vi.fn() } as unknown as THREE.WebGLRenderTarget;
  const baker: TerrainBaker = {
    bakeHeight: vi.fn(() => {
      if (opts.failBake) throw new Error('vista height: no 2048x2048 target');
      return height;
    }),
    detail: [new THREE.Texture()],
    warmUp: vi.fn(),
    dispose: vi.fn(),
  };
  const ground = {
    group: new THREE.Group(), uniforms: {}, setLanding: vi.fn(), placeBoulders: vi.fn(), clearBoulders: vi.fn(),
    bakeBoulderShadows: vi.fn(), update: vi.fn(), release: vi.fn(), dispose: vi.fn(),
    setVisible(on: boolean) {
      this.group.visible = on;
    },
  } satisfies VistaGround;
  const dome = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.MeshBasicMaterial());
  const sky = {
    group: new THREE.Group(), dome, domeUniforms: { uFadeK: { value: 0 }, uHW: { value: 0 }, uSkySat: { value: 1 } },
    bakeSky: vi.fn(() => skyRT), setPanorama: vi.fn(), linkGround: vi.fn(), setAuroraCurtains: vi.fn(), setCurtain: vi.fn(),
    setVistaWeather: vi.fn(), stepVistaWeather: vi.fn(), setCloudSheets: vi.fn(), resizeWx: vi.fn(), update: vi.fn(), dispose: vi.fn(),
    setVisible(on: boolean) {
      this.group.visible = on;
    },
  } satisfies VistaSky;
  const parts: VistaFactories = {
    createTerrainBaker: () => baker, createVistaGround: () => ground, createVistaSky: () => sky,
    createOrbitalRig: null, planOrbitalComposition: null,
  };
  return { parts, baker, ground, sky, height, skyRT };
}

function rig(parts: VistaFactories, pins = {}) {
  const camera = new THREE.PerspectiveCamera(60, 16 / 9, 1, 20000);
  camera.layers.enable(1);
  const cine = new THREE.Group();
  const cover = new THREE.Sprite(new THREE.SpriteMaterial());
  const veil = new THREE.Sprite(new THREE.SpriteMaterial());
  cine.add(cover, veil);
  const lines: string[] = [];
  const S = new Streams(31);
  const dir = new VistaDirector({
    renderer: {} as THREE.WebGLRenderer, camera, scene: new THREE.Scene(), tier: 1, S,
    pins: { forceorbital: false, ...pins }, cover, veil, log: (l) => lines.push(l), parts,
  });
  let simT = 100;
  /** The flight places its camera every step; the director may take it over. */
  const step = (dt = 1 / 60) => {
    simT += dt;
    camera.position.set(3, 2, -50);
    camera.up.set(0, 1, 0);
    camera.lookAt(1.5, 1, -650);
    dir.step(simT, dt);
  };
  const run = (seconds: number) => {
    for (let i = 0; i < Math.round(seconds * 60); i++) step();
  };
  const plan = { idx: 6, vistaZ: -40000, vistaSec: 6 } as SectorPlan;
  return { dir, camera, cover, veil, lines, S, step, run, plan };
}

const flightOn = (c: THREE.Camera) => (c.layers.mask & 1) === 1;

describe('vista director', () => {
  test('cover, bake, hold, exit through the veil and the end, on the simulation clock', () => {
    const f = fakeParts();
    const r = rig(f.parts);
    expect(r.dir.tryStart([r.plan], -39500, 100)).toBe(false);
    expect(r.dir.tryStart([r.plan], -40100, 100)).toBe(true);
    expect(r.plan.vistaZ).toBeNull();
    expect(r.dir.events()).toEqual(['vista']);
    const hold = vistaHoldOf(r.S, 6);

    r.run(0.25);
    expect(r.cover.visible).toBe(true);
    expect(r.cover.material.opacity).toBeCloseTo(0.25, 1);
    expect(f.baker.bakeHeight).not.toHaveBeenCalled();
    expect(flightOn(r.camera)).toBe(true);

    r.run(0.5);
    expect(f.baker.bakeHeight).toHaveBeenCalledTimes(1);
    expect(r.dir.ownsCamera()).toBe(true);
    expect(flightOn(r.camera)).toBe(false);
    expect(r.camera.layers.isEnabled(1)).toBe(true);
    expect(f.ground.group.visible).toBe(true);
    expect(f.sky.group.visible).toBe(true);
    const d = decideVista(r.S, 6, { pins: { forceorbital: false }, tier: 1 });
    expect(f.ground.setLanding).toHaveBeenCalledWith(expect.objectContaining({ fogY0: 250 - 140, fogK: d.fogK, sea: d.ground!.sea }));
    expect(r.lines.some((l) => /^vista bake \d+ ms \(sec 6, pal \d+/.test(l))).toBe(true);
    expect(r.dir.lastBakeMs).not.toBeNull();
    // The cover is pinned ahead of the vista camera and has fallen by 1.15 s.
    r.run(0.6);
    expect(r.cover.visible).toBe(false);
    expect(r.camera.position.y).toBeGreaterThan(250);

    r.run(hold - 1.35 + TV_SWAP - 0.1);
    expect(r.dir.ownsCamera()).toBe(true);
    expect(r.veil.visible).toBe(true);
    expect(r.veil.material.opacity).toBeGreaterThan(0.8);
    expect(f.sky.setVistaWeather).toHaveBeenLastCalledWith(null, d.seedV);
    expect(f.sky.dome.renderOrder).toBe(500);
    r.run(0.2);
    expect(r.dir.ownsCamera()).toBe(false);
    expect(flightOn(r.camera)).toBe(true);
    expect(f.ground.group.visible).toBe(false);
    expect(f.ground.release).toHaveBeenCalled();
    expect((f.height.dispose as ReturnType<typeof vi.fn>)).toHaveBeenCalledTimes(1);
    // From the handoff on the flight's pose stands.
    expect(r.camera.position.toArray()).toEqual([3, 2, -50]);

    r.run(7 - TV_SWAP);
    expect(r.dir.running()).toBe(false);
    expect(r.dir.events()).toEqual([]);
    expect(f.sky.dome.visible).toBe(false);
    expect(f.sky.dome.renderOrder).toBe(0);
    expect(f.sky.domeUniforms.uFadeK.value).toBe(0);
    expect((f.sky.dome.material as THREE.Material).transparent).toBe(false);
    expect((f.skyRT.dispose as ReturnType<typeof vi.fn>)).toHaveBeenCalledTimes(1);
    expect(r.veil.visible).toBe(false);
    expect(r.lines.at(-1)).toBe('vista end (sec 6)');
    // The weather keeps fading out after the end.
    const n = f.sky.stepVistaWeather.mock.calls.length;
    r.run(0.5);
    expect(f.sky.stepVistaWeather.mock.calls.length).toBeGreaterThan(n);
  });

  test('a failed bake drops vistas for the session with one log line and gives the view back', () => {
    const f = fakeParts({ failBake: true });
    const r = rig(f.parts);
    r.dir.start(6, 100);
    r.run(1);
    expect(r.dir.running()).toBe(false);
    expect(r.dir.disabled).toBe(true);
    expect(flightOn(r.camera)).toBe(true);
    expect(r.cover.visible).toBe(false);
    expect(r.lines.filter((l) => l.startsWith('vista dropped for this session: vista height'))).toHaveLength(1);
    expect(r.dir.tryStart([r.plan], -40100, 200)).toBe(false);
    r.run(1);
    expect(r.lines.filter((l) => l.startsWith('vista dropped'))).toHaveLength(1);
  });

  test('the hold pin fixes the elapsed time inside the hold; release lets it run on', () => {
    const f = fakeParts();
    const r = rig(f.parts);
    const hooks = r.dir.hooks(() => 100, () => 6, () => [6]);
    const tv = hooks.showVistaHold(10) as number;
    expect(tv).toBe(10);
    r.run(2);
    const t = hooks.vistaTimings() as { tv: number; landing: boolean };
    expect(t.landing).toBe(true);
    expect(f.baker.bakeHeight).toHaveBeenCalledTimes(1);
    const pose = r.camera.position.clone();
    r.run(1);
    expect(r.camera.position.toArray()).toEqual(pose.toArray());
    hooks.releaseVista();
    r.run(1);
    expect(r.camera.position.distanceTo(pose)).toBeGreaterThan(0);
    expect(hooks.showVistaHold(1e6)).toBeLessThan(vistaHoldOf(r.S, 6));
    // Once that vista is over, the flight crossing the sector's line does not start it again.
    hooks.releaseVista();
    r.run(vistaHoldOf(r.S, 6) + 8);
    expect(r.dir.running()).toBe(false);
    expect(r.dir.tryStart([r.plan], -40100, 500)).toBe(false);
    expect(r.dir.running()).toBe(false);
  });

  test('URL pins: the palette is clamped to the table, orbital and shot pins read', () => {
    const pins = vistaPinsOf(new URLSearchParams('forcevista=40&forceorbital=1&forceorbshot=9&forcelava=1&nowx=1'));
    expect(pins).toMatchObject({ forcevista: 40, forceorbital: true, forceorbshot: 3, forcelava: true, nowx: true, forcegiant: false });
    const d = decideVista(new Streams(2), 3, { pins });
    expect(d.palIdx).toBe(17);
    expect(d.orbital).toBe(false);
    expect(d.form).toBe(5);
    expect(d.weather).toBeNull();
    expect(vistaPinsOf(new URLSearchParams('forceorbital=0')).forceorbital).toBe(false);
    expect(vistaPinsOf(new URLSearchParams('')).forceorbital).toBeNull();
  });
});
