// The lite engine's pins: URL parameters that fix a choice the seed would
// otherwise make, so a page test or a person can look at one thing at a time,
// and the few overrides kept in local storage between runs. The URL is read
// once, when the engine is made; a malformed pin counts as absent.
import { skyTypeIndex, type RegionPins } from './regions';
import { forceTypeOf } from './sectorPlan';
import type { HeroFlags } from './heroSystem';
import type { RosterPins } from './sectorBodies';
import { GALAXY_KINDS, type GalaxyKind } from './galaxyPlan';
import { PRESET_IDS } from './skyboxPresets';
import { stripPixelsPin, tileWidthPin } from './backdrop';
import { VISTA_PIN_KEYS } from './vista/director';

export const clamp = (v: number, a: number, b: number) => Math.min(b, Math.max(a, v));
export const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
/** Fly-through gas mode; anything but "off" and "always" is the default "periodic". */
export const flyGasMode = (v: unknown) => (v === 'off' || v === 'always' ? v : 'periodic');

/** The local-storage keys the engine keeps between runs. */
export const STORE_FORCE_TYPE = 'calyvane.lite.forceType';
export const STORE_CRUISE_TRIM = 'calyvane.lite.cruiseTrim';
export const STORE_FLY_NEXT = 'calyvane.lite.flyNext';

export function readParams(): URLSearchParams {
  try {
    return new URL(window.location.href).searchParams;
  } catch {
    return new URLSearchParams();
  }
}
export function storageGet(k: string): string | null {
  try {
    return window.localStorage.getItem(k);
  } catch {
    return null;
  }
}
export function storageSet(k: string, v: string | null): void {
  try {
    if (v === null) window.localStorage.removeItem(k);
    else window.localStorage.setItem(k, v);
  } catch {
    /* storage denied */
  }
}

/** An integer pin in [lo, hi]; absent or malformed: null. */
export function intPin(p: URLSearchParams, name: string, lo: number, hi: number): number | null {
  const raw = p.get(name);
  if (raw === null || raw.trim() === '') return null;
  const v = Number(raw);
  if (!Number.isFinite(v)) return null;
  return clamp(Math.round(v), lo, hi);
}
export function numPin(p: URLSearchParams, name: string, lo: number, hi: number): number | null {
  const raw = p.get(name);
  if (raw === null || raw.trim() === '') return null;
  const v = Number(raw);
  if (!Number.isFinite(v)) return null;
  return clamp(v, lo, hi);
}

/** Every pin the engine reads at start, in one place. */
export function readPins(P: URLSearchParams) {
  const region: RegionPins = {
    forcesky: skyTypeIndex(P.get('forcesky'), true),
    forcenebk: numPin(P, 'forcenebk', 0, 1.5),
    forceedge: intPin(P, 'forceedge', 0, 2),
    forceveilpal: intPin(P, 'forceveilpal', 0, 3),
    forcesysgate: intPin(P, 'forcesysgate', 0, 2),
    forcenebshape: intPin(P, 'forcenebshape', 0, 2),
    forceclustshape: intPin(P, 'forceclustshape', 0, 2),
    forceclustsky: intPin(P, 'forceclustsky', 0, 1),
  };
  const urlForce = forceTypeOf(P.get('forcetype'));
  const galKind = P.get('forcegalkind');
  const forcePreset = P.get('forcepreset');
  const hero: HeroFlags = {
    biome: P.get('biome') || null,
    forcecyclone: P.get('forcecyclone') === '1',
    forcesurfrich: P.get('forcesurfrich') === '1',
    forcering: intPin(P, 'forcering', 0, 2),
    forcemoon: P.get('forcemoon') || null,
    forcedbl: P.get('forcedbl') === '1',
    forceridge: P.get('forceridge') === '1',
    forcestar: P.get('forcestar') || null,
    forcebinary: P.get('forcebinary') || null,
    forcerefl: P.get('forcerefl') === '1',
    keyin: P.has('keyin') ? (numPin(P, 'keyin', 0, 1) ?? 0.5) : 0.5,
  };
  const roster: RosterPins = {
    forcejets: P.get('forcejets') === '1', forcewrpal: intPin(P, 'forcewrpal', 0, 2), forceechpal: intPin(P, 'forceechpal', 0, 2), forcemtint: intPin(P, 'forcemtint', 0, 5),
    forcehhpal: intPin(P, 'forcehhpal', 0, 2), forcemagpal: intPin(P, 'forcemagpal', 0, 2),
    forceclusterage: P.get('forceclusterage'),
    forcenb: intPin(P, 'forcenb', 0, 6), forcesnrpal: intPin(P, 'forcesnrpal', 0, 2), forcebflypal: intPin(P, 'forcebflypal', 0, 4),
    forcepilpal: intPin(P, 'forcepilpal', 0, 2),
  };
  return {
    region,
    // The sky panorama's own pins.
    mwType: intPin(P, 'forcemwtype', 0, 3),
    mwShape: intPin(P, 'forcemwshape', 0, 4),
    galDome: intPin(P, 'galdome', 0, 1) ?? 1,
    rimK: numPin(P, 'skyrim', 0, 2) ?? 0,
    rimM: numPin(P, 'skyrimm', 0, 1) ?? 0,
    warmLaps: intPin(P, 'warmlaps', 0, 400) ?? 80,
    noExpo: P.get('noexpo') === '1',
    urlForce,
    forcecomet: P.get('forcecomet') === '1',
    bill: {
      forcetype: P.get('forcetype'),
      forcegalkind: galKind && (GALAXY_KINDS as readonly string[]).includes(galKind) ? (galKind as GalaxyKind) : null,
    },
    timelapse: intPin(P, 'timelapse', 1, 64),
    flyto: P.get('flyto') === '1',
    flyGas: flyGasMode(P.get('flygas')),
    presetPin: forcePreset && PRESET_IDS.includes(forcePreset) ? forcePreset : null,
    // Measurement pins: a product tile width (3840, 5120, 6144, 8192), or a
    // small one for page tests on a software GPU, and the megapixels per strip.
    tilePin: tileWidthPin(P.get('tile')),
    stripPin: stripPixelsPin(P.get('stripmp')),
    ambK: numPin(P, 'amb', 0, 4) ?? 0.75,
    noCloud: P.get('nocloud') === '1',
    hero,
    roster,
    vistaAsked: urlForce === 'vista' || VISTA_PIN_KEYS.some((k) => P.has(k)),
  };
}
export type LitePins = ReturnType<typeof readPins>;

/** The URL's pins as one log line's text (the engine's own parameters left out); empty when there are none. */
export function qaKnobs(P: URLSearchParams): string {
  const qa = [...P.entries()].filter(([k]) => !['seed', 'seedsalt', 'quality', 'engine'].includes(k));
  return qa.map(([k, v]) => `${k}=${v}`).join(' ');
}
