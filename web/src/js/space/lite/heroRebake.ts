// The hero planet's progressive re-bake on approach: the same world painted
// denser, spread over three frames (surface, normal, swap) so that no frame
// pays two bakes. The stage machine is plain; the hero builder does the work.

/** Surface size of the re-bake per tier. */
export const HERO_REBAKE = [2048, 2560, 3072] as const;

/** Within this distance of the dwell point the re-bake runs. */
export const REBAKE_REACH = 1400;

export type RebakeStage = 'surf' | 'norm' | 'swap';
const STAGES: RebakeStage[] = ['surf', 'norm', 'swap'];

/** Due while the system is the nearest one and the camera is within reach of its dwell point. */
export function rebakeDue(camZ: number, zP: number, dwellD: number, nearest: boolean): boolean {
  return nearest && Math.abs(camZ - (zP + dwellD)) <= REBAKE_REACH;
}

export class Rebake {
  stage = 0;
  constructor(readonly size: number) {}
  get done(): boolean {
    return this.stage >= STAGES.length;
  }
  /** The stage this frame runs, and the machine moves on; null once done. */
  next(): RebakeStage | null {
    return this.done ? null : STAGES[this.stage++];
  }
}
