// Builds a sector's bodies besides the hero system from its plan (the black
// hole, the exotics, the comet) and drives them each frame: placement
// relative to the floating origin, the appear fade and the sky lens of the
// nearest lensing body. The engine only calls in here.
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { lensDrive, type BodyFrame, type BuildCtx, type SectorBody } from './bodies';
import type { Steps } from './steps';
import { buildBlackHole, planBlackHole } from './blackHole';
import { buildComet } from './CometVisuals';
import { BUILT_EXOTICS, buildExotic, planExotic, type ExoticPins } from './exotics';
import { buildNeutron, buildPulsar, planNeutron, planPulsar } from './compactStars';
import { buildShower, planShower } from './meteors';
import { buildWormhole, planWormhole } from './wormhole';
import { buildRock, planRock } from './rocks';
import { buildTde, planTde } from './tde';
import { buildMagnetar, planMagnetar } from './magnetar';
import { buildCluster, planCluster } from './cluster';
import { buildStarBirth, planStarBirth } from './starBirth';
import { buildPlanetaryNebula, planPlanetaryNebula } from './planetaryNebula';
import { buildProtoDisc, planProtoDisc } from './protoDisc';
import { buildBrownDwarf, planBrownDwarf } from './brownDwarf';
import { buildSupernovaRemnant, planSupernovaRemnant } from './supernovaRemnant';
import { buildHypergiant, planHypergiant } from './hypergiant';
import { buildButterfly, planButterfly } from './butterflyNebula';
import { buildPillars, planPillars } from './pillars';
import { buildNebulaPlanet, planNebulaPlanet } from './nebulaPlanet';
import { buildRogue, planRogue } from './roguePlanet';

export interface RosterPins extends ExoticPins {
  forcejets: boolean;
  forcemtint?: number | null;
  forcemagpal?: number | null;
  forceclusterage?: string | null;
  forcenb?: number | null;
  forcesnrpal?: number | null;
  forcebflypal?: number | null;
  forcepilpal?: number | null;
}

export class BodyRoster {
  /** The look signature of the last black hole built, so the next one differs. */
  private prevBhSig: number | null = null;

  constructor(
    private readonly S: Streams,
    private readonly ctx: BuildCtx,
    private readonly pins: RosterPins,
    private readonly log: (line: string) => void,
  ) {}

  /**
   * The bodies of a newly spawned sector (their groups are not yet in the
   * scene), built a body a step (`Steps`): each is seconds of a page's work
   * on a slow machine, all of a sector's together more.
   */
  *build(plan: SectorPlan): Steps<SectorBody[]> {
    const out: SectorBody[] = [];
    if (plan.comet) {
      const c = buildComet(this.S, plan);
      if (c) {
        out.push(c);
        yield;
      }
    }
    if (plan.headline === 'blackhole' && plan.system) {
      const t0 = performance.now();
      const p = planBlackHole(this.S, plan, this.prevBhSig, this.pins.forcejets);
      this.prevBhSig = p.look.sig;
      plan.system.xP = p.xP;
      plan.system.yP = p.yP;
      out.push(buildBlackHole(p, this.ctx));
      this.log(`bake ${Math.round(performance.now() - t0)} ms (blackhole)`);
      yield;
    }
    const worm = planWormhole(this.S, plan);
    if (worm && plan.system) {
      const t0 = performance.now();
      plan.system.zP = worm.zP;
      plan.system.xP = worm.xP;
      plan.system.yP = worm.yP;
      out.push(buildWormhole(worm, this.ctx));
      this.log(`bake ${Math.round(performance.now() - t0)} ms (wormhole)`);
      yield;
    }
    const tde = planTde(this.S, plan);
    if (tde && plan.system) {
      const t0 = performance.now();
      plan.system.xP = tde.xP;
      plan.system.yP = tde.yP;
      out.push(buildTde(tde, this.ctx));
      this.log(`bake ${Math.round(performance.now() - t0)} ms (tde)`);
      yield;
    }
    const mag = planMagnetar(this.S, plan, this.pins.forcemagpal ?? null);
    if (mag && plan.system) {
      const t0 = performance.now();
      plan.system.xP = mag.xP;
      plan.system.yP = mag.yP;
      out.push(buildMagnetar(mag, this.ctx));
      this.log(`bake ${Math.round(performance.now() - t0)} ms (magnetar)`);
      yield;
    }
    const birth = planStarBirth(this.S, plan);
    if (birth) {
      if (plan.system) {
        plan.system.xP = birth.x;
        plan.system.yP = birth.y;
        plan.system.zP = birth.z;
      }
      out.push(buildStarBirth(birth));
      yield;
    }
    const rogue = planRogue(this.S, plan);
    if (rogue) {
      const t0 = performance.now();
      if (plan.system) {
        plan.system.xP = rogue.x;
        plan.system.yP = rogue.y;
        plan.system.zP = rogue.z;
      }
      out.push(buildRogue(this.S, rogue, this.ctx));
      this.log(`bake ${Math.round(performance.now() - t0)} ms (rogue)`);
      yield;
    }
    const cluster = planCluster(this.S, plan, this.pins.forceclusterage ?? null);
    if (cluster) {
      out.push(buildCluster(cluster, this.ctx.shared));
      yield;
    }
    const rock = planRock(this.S, plan);
    if (rock) {
      out.push(buildRock(this.S, rock, this.ctx));
      yield;
    }
    const shower = planShower(this.S, plan, this.pins.forcemtint ?? null);
    if (shower) {
      out.push(buildShower(shower));
      yield;
    }
    if ((plan.headline === 'pulsar' || plan.headline === 'neutron') && plan.system) {
      const t0 = performance.now();
      const p = plan.headline === 'pulsar' ? planPulsar(this.S, plan) : planNeutron(this.S, plan);
      plan.system.xP = p.xP;
      plan.system.yP = p.yP;
      out.push(plan.headline === 'pulsar' ? buildPulsar(p as ReturnType<typeof planPulsar>) : buildNeutron(p as ReturnType<typeof planNeutron>));
      this.log(`bake ${Math.round(performance.now() - t0)} ms (${plan.headline})`);
      yield;
    }
    if (plan.headline && (BUILT_EXOTICS as readonly string[]).includes(plan.headline) && plan.system) {
      const t0 = performance.now();
      const p = planExotic(this.S, plan, this.pins);
      const v = p && buildExotic(p, this.ctx);
      if (p && v) {
        plan.system.xP = p.xP;
        plan.system.yP = p.yP;
        out.push(v);
        this.log(`bake ${Math.round(performance.now() - t0)} ms (${p.type})`);
        yield;
      }
    }
    if (plan.headline && plan.system) {
      const t0 = performance.now();
      const v = this.stellarExotic(plan);
      if (v) {
        plan.system.xP = v.xP;
        plan.system.yP = v.yP;
        out.push(v.view);
        this.log(`bake ${Math.round(performance.now() - t0)} ms (${plan.headline})`);
        yield;
      }
    }
    return out;
  }

  /** The stellar and nebular exotics with a module of their own. */
  private stellarExotic(plan: SectorPlan): { xP: number; yP: number; view: SectorBody } | null {
    const { S, ctx, pins } = this;
    const one = <P extends { xP: number; yP: number }>(p: P | null, build: (p: P) => SectorBody) => (p ? { xP: p.xP, yP: p.yP, view: build(p) } : null);
    switch (plan.headline) {
      case 'planeb':
        return one(planPlanetaryNebula(S, plan, pins.forcenb ?? null), (p) => buildPlanetaryNebula(p, ctx));
      case 'protodisc':
        return one(planProtoDisc(S, plan), (p) => buildProtoDisc(p, ctx));
      case 'browndwarf':
        return one(planBrownDwarf(S, plan), (p) => buildBrownDwarf(p, ctx));
      case 'snr':
        return one(planSupernovaRemnant(S, plan, pins.forcesnrpal ?? null), (p) => buildSupernovaRemnant(p, ctx));
      case 'hypergiant':
        return one(planHypergiant(S, plan), (p) => buildHypergiant(p, ctx));
      case 'butterfly':
        return one(planButterfly(S, plan, pins.forcebflypal ?? null), (p) => buildButterfly(p, ctx));
      case 'pillars':
        return one(planPillars(S, plan, pins.forcepilpal ?? null), (p) => buildPillars(p, ctx));
      case 'nebplanet':
        return one(planNebulaPlanet(S, plan), (p) => buildNebulaPlanet(p, ctx));
      default:
        return null;
    }
  }

  /** World z of the centres of the live meteor zones, for the engine's state(). */
  static meteorZones(bodies: Iterable<SectorBody>): number[] {
    return [...bodies].filter((b) => b.kind === 'meteors').map((b) => b.z);
  }

  /** The events the bodies raise now, for the engine's state(). */
  static events(bodies: Iterable<SectorBody>, cam: { x: number; y: number; z: number }): string[] {
    const out = new Set<string>();
    for (const b of bodies) for (const e of b.events?.(cam) ?? []) out.add(e);
    return [...out];
  }

  /** Per frame: show, place and animate every body; drive the sky lens. */
  static frame(bodies: Iterable<SectorBody>, f: Omit<BodyFrame, 'appear'>, appearAt: (z: number) => number, shared: BuildCtx['shared']): void {
    let lens: ReturnType<typeof lensDrive> | null = null;
    let lensAlong = Infinity;
    for (const b of bodies) {
      const k = appearAt(b.z);
      if (b.group) b.group.visible = k > 0.0005;
      if (!b.group || b.group.visible) b.update({ ...f, appear: k });
      if (b.lens) {
        const along = Math.abs(f.cam.z - b.lens.z);
        if (along < lensAlong) {
          const l = lensDrive(b.lens, f.cam);
          if (l.on > 0) {
            lens = l;
            lensAlong = along;
          }
        }
      }
    }
    shared.uBHon.value = lens ? lens.on : 0;
    if (lens) {
      shared.uBHdir.value.set(...lens.dir);
      shared.uBHang.value = lens.ang;
      shared.uBHcut.value = lens.cut;
    }
  }
}

export type { SectorBody };
