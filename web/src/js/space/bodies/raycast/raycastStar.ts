// Star impostors: a convecting, granulated disc, a pulsing corona and
// prominences at the limb, all linear HDR for the bloom.
import * as THREE from 'three/webgpu';
import { clamp, mix, sin, smoothstep, uniform, vec3, vec4, type N } from '../../tsl/nodes';
import { fbm3 } from '../../tsl/noise';
import { makeImpostor, type Body, type Impostor } from './impostor';
import type { Rng } from '../../rng';

export const SPECTRAL: Record<string, [number, number, number]> = {
  O: [0.45, 0.6, 1.0],
  B: [0.6, 0.74, 1.0],
  A: [0.82, 0.88, 1.0],
  F: [1.0, 0.97, 0.85],
  G: [1.0, 0.85, 0.5],
  K: [1.0, 0.68, 0.35],
  M: [1.0, 0.42, 0.28],
};
export const SPECTRAL_CLASSES = ['O', 'B', 'A', 'F', 'G', 'K', 'M'] as const;
export const STAR_SPIN = 0.03;

export function spectralColour(cls: unknown): [number, number, number] {
  const k = typeof cls === 'string' ? cls.charAt(0).toUpperCase() : '';
  return SPECTRAL[k] ?? SPECTRAL.G;
}

export interface StarImpostor extends Impostor {
  colour: THREE.Color;
}

export function buildStarImpostor(
  rng: Rng,
  colour: THREE.Color,
  promScale = 4.0,
  promSpeed = 0.25,
  prominences = true,
  corona = 0.45,
  granulation = 3.0,
): StarImpostor {
  const seed = vec3(rng.range(0, 30), rng.range(0, 30), rng.range(0, 30));
  const c = uniform(colour.clone());
  const imp = makeImpostor((g) => {
    const shimmer = fbm3(g.objN.mul(granulation).add(seed).add(vec3(g.time.mul(0.06), 0, 0)), 5).toVar();
    const heat = smoothstep(0.35, 0.85, shimmer);
    const core = mix(c.mul(shimmer.mul(0.6).add(0.45)), vec3(1), heat.mul(0.12));
    const rim = mix(c, vec3(1), 0.2).toVar();
    const cor = rim
      .mul(smoothstep(0.25, 0.9, g.r))
      .mul(smoothstep(1.45, 0.9, g.r))
      .mul(sin(g.time.mul(1.3)).mul(0.2).add(0.8))
      .mul(corona);
    let col: N = core.mul(g.coverage).add(cor);
    if (prominences) {
      const t = g.time.mul(promSpeed);
      const f = fbm3(g.objN.mul(promScale).add(vec3(t, t.mul(0.5), 0)), 4);
      col = col.add(rim.mul(smoothstep(0.55, 0.72, f)).mul(smoothstep(0.7, 1.0, g.r)).mul(smoothstep(1.25, 1.0, g.r)).mul(0.4));
    }
    const o = col.toVar();
    return vec4(o, clamp(g.coverage.add(o.x.add(o.y).add(o.z).mul(0.5)), 0, 1));
  }, STAR_SPIN);
  return { ...imp, colour: colour.clone() };
}

/** A star body whose light is its own colour, coming from its centre. */
export function starBody(imp: StarImpostor, extra: THREE.Object3D[] = []): Body {
  const group = new THREE.Group();
  group.add(imp.mesh, ...extra);
  return {
    group,
    update: (dt) => imp.step(dt),
    lightDir: () => new THREE.Vector3(0, 0, 1),
    lightColor: () => imp.colour.clone(),
  };
}

export function makeStar(rng: Rng | null | undefined, cls: unknown): Body {
  if (!rng) throw new Error('makeStar (raycast): rng is required');
  const gran = rng.range(2.2, 4.2);
  const pScale = rng.range(3.5, 6.5);
  const pSpeed = rng.range(0.15, 0.35);
  const col = new THREE.Color(...spectralColour(cls));
  return starBody(buildStarImpostor(rng, col, pScale, pSpeed, true, 0.45, gran));
}
