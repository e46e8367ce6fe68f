// The exotic bodies: a white or red dwarf, a neutron star with its polar jets,
// and a ringed giant.
import * as THREE from 'three/webgpu';
import { Fn, clamp, float, length, mix, positionLocal, smoothstep, uniform, vec3, vec4 } from '../../tsl/nodes';
import { fbm3 } from '../../tsl/noise';
import { buildStarImpostor, starBody } from './raycastStar';
import { makePlanet } from './raycastPlanet';
import type { Body } from './impostor';
import type { Rng } from '../../rng';

export const EXOTIC_KINDS = ['dwarf', 'neutron', 'ringed'] as const;
const NEUTRON: [number, number, number] = [0.7, 0.85, 1.0];

function jet(up: boolean): THREE.Mesh {
  const h = 4.2;
  const g = new THREE.ConeGeometry(0.22, h, 24, 1, true);
  // The cone's base sits at the star; its tip points away.
  g.translate(0, -h / 2, 0);
  if (up) g.rotateX(Math.PI);
  const mat = new THREE.MeshBasicNodeMaterial({
    transparent: true,
    blending: THREE.AdditiveBlending,
    depthWrite: false,
    side: THREE.DoubleSide,
  });
  mat.colorNode = Fn(() => {
    const t = length(positionLocal.y).div(h); // 0 at the star, 1 at the tip
    const k = clamp(float(1).sub(t), 0, 1);
    return vec4(mix(vec3(1), vec3(...NEUTRON), smoothstep(0, 0.4, t)).mul(k.mul(k)).mul(1.3), 1);
  })();
  return new THREE.Mesh(g, mat);
}

function ring(seed: number): THREE.Mesh {
  const g = new THREE.RingGeometry(1.4, 2.6, 160);
  g.rotateX(-Math.PI / 2);
  const mat = new THREE.MeshBasicNodeMaterial({ transparent: true, depthWrite: false, side: THREE.DoubleSide });
  const s = uniform(seed);
  mat.colorNode = Fn(() => {
    const d = length(positionLocal.xz);
    const u = clamp(d.sub(1.4).div(1.2), 0, 1);
    const bands = fbm3(vec3(u.mul(9).add(s), s, 0), 4).toVar();
    return vec4(mix(vec3(0.45, 0.35, 0.26), vec3(0.95, 0.88, 0.72), bands).mul(1.1), smoothstep(0.32, 0.62, bands).mul(0.92));
  })();
  return new THREE.Mesh(g, mat);
}

export function makeExotic(rng: Rng | null | undefined, kind: string): Body {
  if (!rng) throw new Error('makeExotic (raycast): rng is required');
  if (!(EXOTIC_KINDS as readonly string[]).includes(kind)) {
    throw new Error(`makeExotic (raycast): unknown kind "${kind}" (expected one of ${EXOTIC_KINDS.join(', ')})`);
  }
  if (kind === 'dwarf') {
    const col = rng.next() < 0.5 ? new THREE.Color(1.0, 0.55, 0.4) : new THREE.Color(0.92, 0.95, 1.0);
    return starBody(buildStarImpostor(rng, col, 4.0, 0.25, false, 0.45));
  }
  if (kind === 'neutron') {
    const b = starBody(buildStarImpostor(rng, new THREE.Color(...NEUTRON), 6.0, 0.9, true, 0.6), [jet(true), jet(false)]);
    b.group.rotation.z = 0.25;
    return b;
  }
  const planet = makePlanet(rng, 'gas');
  planet.setLight!(new THREE.Vector3(0.6, 0.35, 0.7).normalize(), new THREE.Color(1.0, 0.92, 0.78));
  planet.group.add(ring(rng.range(0, 20)));
  planet.group.rotation.set(0.42, 0, 0.12);
  return planet;
}
