// The mesh engine's nebula backdrop: a sphere at infinity whose colour depends
// on the view direction only, so flying straight never moves or dissolves it.
import * as THREE from 'three/webgpu';
import { Fn, abs, cameraPosition, float, mix, normalize, positionWorld, pow, smoothstep, uniform, vec3, vec4, type N } from './tsl/nodes';
import { fbm3 } from './tsl/noise';
import type { Palette } from './palette';

export class NebulaField {
  readonly mesh: THREE.Mesh;
  private readonly u = {
    a: uniform(new THREE.Color(0.05, 0.55, 0.65)),
    b: uniform(new THREE.Color(0.45, 0.15, 0.75)),
    c: uniform(new THREE.Color(1.0, 0.45, 0.85)),
    density: uniform(1),
    contrast: uniform(0.7),
  };

  constructor() {
    const u = this.u;
    const mat = new THREE.MeshBasicNodeMaterial({ side: THREE.BackSide, depthWrite: false });
    mat.colorNode = Fn(() => {
      const d = normalize(positionWorld.sub(cameraPosition)).toVar();
      const lowEdge = mix(0.44, 0.6, u.contrast);
      const coreGlow = mix(0.3, 0.45, u.contrast);
      const p0 = d.mul(2).toVar();
      const q = p0.mul(0.7);
      const w = vec3(fbm3(q, 2), fbm3(q.add(19.3), 2), fbm3(q.add(43.1), 2)).sub(0.5).mul(0.7);
      const p = p0.add(w).toVar();
      const mask = smoothstep(0.28, 0.62, fbm3(p0.mul(0.85).add(71), 3)).toVar();
      const dens = pow(smoothstep(lowEdge, 0.95, fbm3(p, 5)), 2)
        .mul(mask)
        .mul(u.density)
        .mul(0.55)
        .mul(fbm3(p.mul(3.4).add(31), 3).mul(0.7).add(0.5))
        .toVar();
      const fil = pow(float(1).sub(abs(fbm3(p.mul(2.1).add(7), 4).mul(2).sub(1))), 5);
      let col: N = mix(u.a.mul(dens), u.b.mul(dens), smoothstep(0.5, 0.9, dens));
      col = col.add(u.c.mul(fil).mul(mask).mul(dens.mul(0.7).add(0.3)).mul(0.55));
      col = col.add(u.c.mul(pow(dens, 4)).mul(coreGlow).mul(0.12));
      return vec4(col, 1);
    })();
    this.mesh = new THREE.Mesh(new THREE.SphereGeometry(5000, 32, 24), mat);
    this.mesh.renderOrder = -10;
    this.mesh.frustumCulled = false;
  }

  setPalette(p: Partial<Palette> & { contrast?: number }): void {
    if (p.a) this.u.a.value.setRGB(...p.a);
    if (p.b) this.u.b.value.setRGB(...p.b);
    if (p.c) this.u.c.value.setRGB(...p.c);
    if (typeof p.contrast === 'number') this.u.contrast.value = p.contrast;
  }

  setRegion(contrast: number, density: number): void {
    this.u.contrast.value = contrast;
    this.u.density.value = density;
  }

  /** Accepted for the engines' common interface; the backdrop has no step budget. */
  setSteps(_n: number): void {}

  update(cameraPos: THREE.Vector3): void {
    this.mesh.position.copy(cameraPos);
  }

  dispose(): void {
    this.mesh.removeFromParent();
    this.mesh.geometry.dispose();
    (this.mesh.material as THREE.Material).dispose();
  }
}
