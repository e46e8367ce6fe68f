/**
 * Programs built ahead in a process of their own. On a software rasteriser
 * a program's code is built at its first draw, on the page's one thread,
 * for a third of a second to seconds; the rasteriser keeps what it built in
 * its disk cache, and a build another process made is found there. So the
 * page lists the bake programs the flight draws first after the first
 * picture (the gas layers, the next region's sky, the billboards' bakes,
 * the near cloud's passes), the host opens a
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
 * when made and draws them at its first chunk.
 */
export const PASSES = ['dome', 'nearCloud', 'tiles'] as const;
export interface WarmPass {
  pass: (typeof PASSES)[number];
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

/**
 * The list for the flight's first programs, in the order the page draws
 * them: region 0's sky and the dome that shows it (the first picture), the boot's own bakes (the
 * gas layers), the next region's sky, each billboard bake, then the laps'
 * passes (the near cloud, where there is one) and the far wall's tile baker
 * (where there is a wall).
 */
export function warmList(
  tier: Tier, sky: string, boot: readonly WarmBake[], nextSky: string, billboards: readonly string[], nearCloud: boolean, wall: boolean,
): WarmList {
  return {
    tier,
    programs: [
      { fragment: sky, mip: false, hdr: false },
      { pass: 'dome' },
      ...boot,
      { fragment: nextSky, mip: false, hdr: false },
      ...billboards.map((fragment) => ({ fragment, mip: true, hdr: false })),
      ...(nearCloud ? [{ pass: 'nearCloud' as const }] : []),
      ...(wall ? [{ pass: 'tiles' as const }] : []),
    ],
  };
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
      out.push({ pass: pass as WarmPass['pass'] });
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
