/**
 * Programs built ahead in a process of their own. On a software rasteriser
 * a program's code is built at its first draw, on the page's one thread,
 * for a third of a second to seconds; the rasteriser keeps what it built in
 * its disk cache, and a build another process made is found there. So the
 * page lists the programs the flight draws first after the first
 * picture (region 0's sky and the dome, the gas layers, the next region's
 * sky, the billboards' bakes, the objects the warm-up's laps draw, the near
 * cloud's passes, the far wall's tiles), the host opens a
 * helper page (warm.html) in a web process of its own, and the helper draws
 * each once while the page builds its first picture. When the page later
 * draws them itself, their code is read from the cache; a program the
 * helper has not reached yet is built by the page as before.
 */
import type { Tier } from './quality';

/** One bake program, drawn as the page's own first draw of it draws it (`Baker.precompile`). */
export interface WarmBake {
  fragment: string;
  mip: boolean;
  hdr: boolean;
}
/**
 * A pass the helper makes itself and draws as the page draws it:
 * `dome`, the sky dome over a panorama (its first showing is the first
 * picture's frame); `nearCloud`, the near cloud's march and blur
 * (`makeNearCloud`, drawn at 8x8 as `drawCloudAhead` draws it); `tiles`,
 * the far wall's tile baker (`Space2D`), whose context builds its programs
 * when made and draws them at its first chunk; `objects`, the objects every
 * flight has whatever its seed (the star points, the dust, a comet, a rock,
 * a glow sprite), each drawn alone on the canvas as the warm-up's laps draw
 * them; `gas`, the gas planes as the page's gas draws them (`GasWarm`);
 * `wall`, the far wall's plane over no tile, over one tile and over two
 * (a texture's sampling is built for whether each side is a power of two:
 * a tile's height never is, its width may be).
 */
export const PASSES = ['dome', 'nearCloud', 'tiles', 'objects', 'gas', 'wall'] as const;
/** What the page's gas is made with, as far as its programs' builds depend on it (`makeGas`). */
export interface GasWarm {
  size: number;
  hdr: boolean;
  lowRes: number | null;
  lowOct: boolean;
}
export interface WarmPass {
  pass: (typeof PASSES)[number];
  /** `gas`: how the page's gas is made. */
  gas?: GasWarm;
}
export type WarmProgram = WarmBake | WarmPass;
export const isPass = (p: WarmProgram): p is WarmPass => 'pass' in p;

/** What the helper is given: the tier its renderer is made for, and the programs in the order the page needs them. */
export interface WarmList {
  tier: Tier;
  programs: WarmProgram[];
}

/** Page to host: the programs to build ahead (JSON of a `WarmList` follows). */
export const WARM_REQUEST = '__calyvane:warm-programs:';
/** Helper to host: loaded, waiting for its list. */
export const WARM_READY = '__calyvane:warm-ready';
/** Helper to host: done (a line for the host's log follows). */
export const WARM_DONE = '__calyvane:warm-done:';
/** Host to page: a helper page builds the page's list. */
export const WARM_BUSY = '__calyvane:warm-busy';
/** Host to page: the helper page is done, or gone, or there is none. */
export const WARM_OVER = '__calyvane:warm-over';
/** How long at most the page leaves its first draws to a helper, in ms. */
export const HELPER_HOLD_MS = 20000;

/**
 * Whether the page's first draws wait for the helper. A program the page
 * draws first while the helper builds it is built twice, the page's build
 * holding a frame; so while the host says a helper is at work (and for no
 * longer than the bound: a helper that never answers costs the page its
 * warm-up's time, not the picture) the page makes no first draw of its own
 * after its first picture. The list holds what the page draws first, so the
 * page loses nothing it could draw from the cache meanwhile.
 */
export class HelperHold {
  private since: number | null = null;
  private released = false;

  constructor(
    private readonly log: (line: string) => void = () => {},
    private readonly boundMs = HELPER_HOLD_MS,
  ) {}

  /** A message from the host. */
  hear(text: string, now: number): void {
    if (this.released) return;
    if (text === WARM_BUSY) this.since ??= now;
    else if (text === WARM_OVER && this.since !== null) this.release(`the helper page was done after ${Math.round(now - this.since)} ms`);
  }

  /** First draws wait for the helper now. */
  held(now: number): boolean {
    if (this.since === null || this.released) return false;
    if (now - this.since < this.boundMs) return true;
    this.release(`the helper page was not done within ${Math.round(this.boundMs / 1000)} s; the page builds its own programs`);
    return false;
  }

  private release(line: string): void {
    this.released = true;
    this.log(`first draws: ${line}`);
  }
}

/** What the page has to build first (`warmList`). */
export interface WarmNeeds {
  /** Region 0's sky fragment. */
  sky: string;
  /** The boot's own bakes (the gas layers). */
  boot: readonly WarmBake[];
  nextSky: string;
  billboards: readonly string[];
  gas: GasWarm | null;
  /** There is a far wall (its plane, and its tile baker on the page). */
  wall: boolean;
  nearCloud: boolean;
}

/**
 * The list for the flight's first programs, in the order the page draws
 * them: region 0's sky and the dome that shows it (the first picture), the
 * boot's own bakes (the gas layers), the next region's sky, each billboard
 * bake, then what the laps draw (the objects, the gas planes, the wall, the
 * near cloud's passes) and the far wall's tile baker.
 */
export function warmList(tier: Tier, n: WarmNeeds): WarmList {
  return {
    tier,
    programs: [
      { fragment: n.sky, mip: false, hdr: false },
      { pass: 'dome' },
      ...n.boot,
      { fragment: n.nextSky, mip: false, hdr: false },
      ...n.billboards.map((fragment) => ({ fragment, mip: true, hdr: false })),
      { pass: 'objects' },
      ...(n.gas ? [{ pass: 'gas' as const, gas: { ...n.gas } }] : []),
      ...(n.wall ? [{ pass: 'wall' as const }] : []),
      ...(n.nearCloud ? [{ pass: 'nearCloud' as const }] : []),
      ...(n.wall ? [{ pass: 'tiles' as const }] : []),
    ],
  };
}

const isSize = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 16384;

/** A pass's own fields as the helper received them, or null when they are not readable. */
function parsePass(pass: WarmPass['pass'], v: Record<string, unknown>): WarmPass | null {
  if (pass === 'gas') {
    const g = v.gas as Record<string, unknown> | undefined;
    if (!g || typeof g !== 'object' || !isSize(g.size) || typeof g.hdr !== 'boolean' || typeof g.lowOct !== 'boolean') return null;
    const lowRes = g.lowRes;
    if (lowRes !== null && !(typeof lowRes === 'number' && lowRes > 0 && lowRes <= 1)) return null;
    return { pass, gas: { size: g.size, hdr: g.hdr, lowRes, lowOct: g.lowOct } };
  }
  return { pass };
}

/** A list as the helper received it, or null when it is not one. */
export function parseWarmList(text: string): WarmList | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const { tier, programs } = v as { tier?: unknown; programs?: unknown };
  if (tier !== 0 && tier !== 1 && tier !== 2) return null;
  if (!Array.isArray(programs)) return null;
  const out: WarmProgram[] = [];
  for (const p of programs) {
    if (!p || typeof p !== 'object') return null;
    const { fragment, mip, hdr, pass } = p as Record<string, unknown>;
    if (pass !== undefined) {
      if (!(PASSES as readonly unknown[]).includes(pass)) return null;
      const read = parsePass(pass as WarmPass['pass'], p as Record<string, unknown>);
      if (!read) return null;
      out.push(read);
      continue;
    }
    if (typeof fragment !== 'string' || typeof mip !== 'boolean' || typeof hdr !== 'boolean') return null;
    out.push({ fragment, mip, hdr });
  }
  return { tier, programs: out };
}

/**
 * Draws each program once (`precompile`); a program that fails is skipped.
 * Answers the line for the host's log.
 */
export function buildAll(list: WarmList, precompile: (p: WarmProgram) => void, now: () => number = () => performance.now()): string {
  const t0 = now();
  let built = 0;
  let failed = 0;
  for (const p of list.programs) {
    try {
      precompile(p);
      built++;
    } catch {
      failed++;
    }
  }
  return `built ${built} of ${list.programs.length} programs in ${Math.round(now() - t0)} ms${failed ? ` (${failed} failed)` : ''}`;
}
