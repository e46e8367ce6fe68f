// The per-frame gate of a sector's scene group: bodies fade in with their
// distance ahead of the camera instead of popping in where they spawned.
// Animations write their opacities from the base each frame and the fade is
// applied after them, so a static glow never compounds from frame to frame.
import type * as THREE from 'three';

/** Below this a group is hidden and its animations are skipped. */
export const APPEAR_MIN = 0.0005;

/** Appear factor of a world z seen from the camera's world z: 1 within 6500 units, 0 from 11000 on. */
export function appearFactor(z: number, camZ: number): number {
  const a = Math.min(1, Math.max(0, (11000 - Math.abs(z - camZ)) / 4500));
  return a * a * (3 - 2 * a);
}

interface Faded {
  opacity: number;
  transparent?: boolean;
  uniforms?: Record<string, { value: unknown }>;
}

/**
 * The group's materials, collected once on the first pass: shader materials
 * with a `uAppear` uniform darken themselves; every other transparent
 * material with a numeric opacity is scaled from its base.
 */
export class SectorGate {
  private shaders: { value: number }[] | null = null;
  private faded: { mat: Faded; base: number }[] = [];
  appearK = 1;

  constructor(readonly group: THREE.Object3D) {}

  private collect(): void {
    const seen = new Set<unknown>();
    const shaders = new Set<{ value: number }>();
    this.group.traverse((o) => {
      const m = (o as THREE.Mesh).material as Faded | Faded[] | undefined;
      for (const mat of Array.isArray(m) ? m : m ? [m] : []) {
        if (seen.has(mat)) continue;
        seen.add(mat);
        const u = mat.uniforms?.uAppear as { value: number } | undefined;
        if (u) shaders.add(u);
        else if (mat.transparent && typeof mat.opacity === 'number') this.faded.push({ mat, base: mat.opacity });
      }
    });
    this.shaders = [...shaders];
  }

  /**
   * Opens the pass at the group's appear factor: hides the group and answers
   * false when it is too far ahead; otherwise puts every base opacity back
   * before the animations write theirs.
   */
  begin(appearK: number): boolean {
    if (!this.shaders) this.collect();
    this.appearK = appearK;
    this.group.visible = appearK > APPEAR_MIN;
    if (!this.group.visible) return false;
    for (const f of this.faded) f.mat.opacity = f.base;
    return true;
  }

  /** Closes the pass after the animations: the fade multiplies what they wrote. */
  end(): void {
    const k = this.appearK;
    if (k < 1) for (const f of this.faded) f.mat.opacity *= k;
    for (const u of this.shaders!) u.value = k;
  }

  /** Base opacity an animation scales from (the opacity at the first pass). */
  base(mat: THREE.Material): number {
    return this.faded.find((f) => f.mat === (mat as unknown as Faded))?.base ?? mat.opacity;
  }
}
