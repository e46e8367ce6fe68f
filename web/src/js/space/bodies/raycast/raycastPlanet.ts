// Planet impostors: continents or bands, clouds, a soft terminator, ocean
// glint and city lights on terran worlds, glowing night side on lava worlds,
// and an atmosphere that glows only on the lit crescent.
import * as THREE from 'three/webgpu';
import {
  abs, clamp, dot, float, fract, max, mix, pow, reflect, sin, smoothstep, uniform, vec2, vec3, vec4, type N,
} from '../../tsl/nodes';
import { fbm3 } from '../../tsl/noise';
import { makeImpostor, type Body } from './impostor';
import type { Rng } from '../../rng';

export type PlanetType = 'terran' | 'lava' | 'ice' | 'gas';
export const PLANET_TYPES: readonly PlanetType[] = ['terran', 'lava', 'ice', 'gas'];

type C3 = [number, number, number];
interface PlanetLook { ocean: C3; land: C3; ice: C3; clouds: number; banded: number; atmo: C3; atmoStrength: number }
export const PLANET_LOOKS: Record<PlanetType, PlanetLook> = {
  terran: { ocean: [0.04, 0.18, 0.45], land: [0.15, 0.4, 0.18], ice: [0.9, 0.95, 1.0], clouds: 1.0, banded: 0, atmo: [0.35, 0.55, 1.0], atmoStrength: 1.0 },
  lava: { ocean: [0.05, 0.02, 0.02], land: [0.85, 0.3, 0.08], ice: [1.0, 0.75, 0.25], clouds: 0.2, banded: 0, atmo: [1.0, 0.45, 0.2], atmoStrength: 0.5 },
  ice: { ocean: [0.5, 0.7, 0.85], land: [0.8, 0.9, 1.0], ice: [1.0, 1.0, 1.0], clouds: 0.5, banded: 0, atmo: [0.6, 0.8, 1.0], atmoStrength: 0.9 },
  gas: { ocean: [0.6, 0.4, 0.25], land: [0.85, 0.7, 0.45], ice: [0.95, 0.85, 0.7], clouds: 0.3, banded: 1, atmo: [0.85, 0.72, 0.45], atmoStrength: 0.8 },
};
export const PLANET_SPIN = 0.04;

export function makePlanet(rng: Rng, type: string = 'terran'): Body {
  if (!(PLANET_TYPES as readonly string[]).includes(type)) {
    throw new Error(`makePlanet (raycast): unknown type "${type}" (expected one of ${PLANET_TYPES.join(', ')})`);
  }
  const look = PLANET_LOOKS[type as PlanetType];
  const seed = vec3(rng.range(0, 30), rng.range(0, 30), rng.range(0, 30));
  const l0 = new THREE.Vector3(rng.range(-1, 1), rng.range(0.1, 0.9), rng.range(0.4, 1.0)).normalize();
  const uLight = uniform(l0.clone());
  const uLightCol = uniform(new THREE.Color(1, 1, 1));
  const terran = type === 'terran';
  const lava = type === 'lava';
  const imp = makeImpostor((g) => {
    const q = g.objN.mul(2.4).add(seed).toVar();
    const landV = mix(fbm3(q, 6), fbm3(vec3(g.objN.y.mul(5), seed.x, seed.y), 4), look.banded).toVar();
    const m = smoothstep(0.48, 0.56, landV).toVar();
    let surface: N = mix(vec3(...look.ocean), vec3(...look.land), m);
    surface = mix(surface, vec3(...look.ice), smoothstep(0.72, 0.95, abs(g.objN.y)));
    const cloudV = fbm3(q.mul(1.7).add(vec3(g.time.mul(0.03), 0, 0)), 5).toVar();
    const cloud = smoothstep(0.55, 0.78, cloudV).mul(look.clouds).toVar();
    const ndl = dot(g.worldN, uLight).toVar();
    const geo = clamp(ndl, 0, 1).toVar();
    const soft = clamp(ndl.add(0.18).div(1.18), 0, 1).toVar();
    const warm = smoothstep(0.45, 0.02, soft).toVar();
    let lit: N = surface.mul(uLightCol).mul(soft.mul(1.05).add(0.04)).mul(mix(vec3(1), vec3(1.0, 0.86, 0.72), warm.mul(0.55)));
    if (terran) {
      const glint = pow(clamp(dot(reflect(uLight.negate(), g.worldN), g.view), 0, 1), 18)
        .mul(float(1).sub(m))
        .mul(geo)
        .mul(fbm3(q.mul(vec3(9, 1.2, 9)).add(vec3(0, g.time.mul(0.12), 0)), 3).mul(0.5).add(0.5))
        .mul(0.55);
      lit = lit.add(uLightCol.mul(glint));
    }
    const tops = mix(vec3(1), vec3(1.0, 0.62, 0.3), warm).mul(pow(soft, 0.65).mul(1.1).add(0.06)).mul(warm.mul(0.55).add(0.6));
    let comp: N = mix(lit, tops, cloud.mul(0.85));
    const night = float(1).sub(soft);
    if (terran) {
      const ring = smoothstep(0.46, 0.5, landV).mul(float(1).sub(smoothstep(0.54, 0.6, landV)));
      const s = fract(sin(dot(vec2(g.objN.x.mul(310), g.objN.y.mul(310)), vec2(12.9898, 78.233))).mul(43758.5453));
      comp = comp.add(vec3(1.0, 0.8, 0.5).mul(s.mul(s)).mul(ring).mul(night.mul(night)).mul(float(1).sub(cloud.mul(0.6))).mul(0.55));
    }
    if (lava) comp = comp.add(vec3(1.0, 0.34, 0.07).mul(pow(clamp(cloudV, 0, 1), 3)).mul(night.mul(0.85).add(0.15)).mul(0.9));
    const dens = pow(smoothstep(1.45, 1.0, g.r), 3).mul(smoothstep(0.55, 1.0, g.r)).toVar();
    const atmo = vec3(...look.atmo);
    const rim = atmo.mul(dens).mul(geo.add(0.02)).mul(look.atmoStrength * 1.4).toVar();
    const haze = clamp(dens.mul(look.atmoStrength * 0.52), 0, 1).mul(g.coverage);
    const col = mix(comp.mul(g.coverage), atmo.mul(geo.mul(0.9).add(0.1)).mul(0.9), haze).add(rim);
    const alpha = clamp(g.coverage.add(rim.x.add(rim.y).add(rim.z).mul(0.4)), 0, 1);
    return vec4(col, max(alpha, 0));
  }, PLANET_SPIN);
  const group = new THREE.Group();
  group.add(imp.mesh);
  return {
    group,
    update: (dt) => imp.step(dt),
    setLight(dir, colour) {
      uLight.value.copy(dir).normalize();
      uLightCol.value.copy(colour);
    },
  };
}

