// The engine side of the vertical-line detector: reads three bands of the
// live frame right after it is drawn, asks the core for a sharp same-signed
// column, and when one fires draws that frame again with each group
// of objects hidden in turn to name the group that owns the line. Off unless
// the `vscan` pin sets an interval: the read forces a GPU sync.
import * as THREE from 'three';
import { bisectVerdict, fires, scanColumns, type GroupScan, type ScanResult, type Verdict } from './vscan-core';

export const VS_BAND_ROWS = 96;
export const VS_BANDS = 3;
export const VS_FIRST_SCAN = 8;

export interface VScanConfig {
  interval: number;
  sharp: number;
  agree: number;
  dump: number;
}

/** The detector's pins; null (off) without a usable positive `vscan`. */
export function vscanConfig(p: URLSearchParams): VScanConfig | null {
  const raw = p.get('vscan');
  const iv = raw === null || raw.trim() === '' ? NaN : Number(raw);
  if (!Number.isFinite(iv) || iv <= 0) return null;
  const num = (name: string) => {
    const r = p.get(name);
    return r === null || r.trim() === '' ? NaN : Number(r);
  };
  const sharp = num('vssharp');
  const agree = num('vsagree');
  const dump = num('vsdump');
  return {
    interval: Math.max(5, iv),
    sharp: Number.isFinite(sharp) && sharp > 0 ? sharp : 2,
    agree: Number.isFinite(agree) && agree > 0.5 && agree < 1 ? agree : 0.97,
    dump: Number.isFinite(dump) ? Math.min(3, Math.max(0, Math.round(dump))) : 0,
  };
}

/** Band origins (rows from the bottom of the buffer) for a buffer of height H. */
export function bandRowsFor(H: number): number[] {
  return Array.from({ length: VS_BANDS }, (_, b) => Math.round(((H - VS_BAND_ROWS) * b) / 2));
}

export const GROUP_ORDER = [
  'backdrop', 'galaxy', 'gaslayers', 'cloud', 'skydome', 'stars', 'dust', 'flares', 'halos', 'planets', 'debris',
] as const;
export type GroupName = (typeof GROUP_ORDER)[number];

/**
 * The engine's objects by group: the named scenery as given, everything else
 * in the scene sorted by what it is (sprites marked as halos, other sprites,
 * points, meshes). Only visible objects count; empty groups are dropped.
 */
export function classifyGroups(scene: THREE.Object3D, named: Partial<Record<GroupName, THREE.Object3D[]>>): [GroupName, THREE.Object3D[]][] {
  const out = new Map<GroupName, THREE.Object3D[]>();
  const claimed = new Set<THREE.Object3D>();
  for (const [k, list] of Object.entries(named) as [GroupName, THREE.Object3D[]][]) {
    const vis = list.filter((o) => o && o.visible);
    out.set(k, vis);
    list.forEach((o) => o && claimed.add(o));
  }
  const add = (k: GroupName, o: THREE.Object3D) => {
    const l = out.get(k) ?? [];
    l.push(o);
    out.set(k, l);
  };
  const walk = (o: THREE.Object3D) => {
    if (!o.visible || claimed.has(o)) return;
    if (o instanceof THREE.Sprite) add(o.userData.halo ? 'halos' : 'flares', o);
    else if (o instanceof THREE.Points) add('debris', o);
    else if (o instanceof THREE.Mesh) add(o.userData.halo ? 'halos' : 'planets', o);
    o.children.forEach(walk);
  };
  scene.children.forEach(walk);
  return GROUP_ORDER.filter((k) => (out.get(k)?.length ?? 0) > 0).map((k) => [k, out.get(k)!]);
}

export interface VScanDeps {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.Camera;
  groups: () => [GroupName, THREE.Object3D[]][];
  log: (line: string) => void;
}

export interface VScan {
  /** Call right after the frame is drawn (the drawing buffer is readable only then). */
  afterRender(simT: number): void;
  force(): void;
  busy(): boolean;
  last(): ScanResult | null;
  verdict(): Verdict | null;
}

const r2 = (v: number) => v.toFixed(2);

export function createVScan(cfg: VScanConfig, d: VScanDeps): VScan {
  let due = VS_FIRST_SCAN;
  let forced = false;
  let bisecting = false;
  let lastScan: ScanResult | null = null;
  let lastVerdict: Verdict | null = null;
  const coreOpts = { SHARP: cfg.sharp, bands: VS_BANDS };

  const readLive = (W: number, H: number): Uint8Array => {
    const gl = d.renderer.getContext();
    const buf = new Uint8Array(W * VS_BAND_ROWS * VS_BANDS * 4);
    bandRowsFor(H).forEach((y, b) => {
      gl.readPixels(0, y, W, VS_BAND_ROWS, gl.RGBA, gl.UNSIGNED_BYTE, buf.subarray(b * W * VS_BAND_ROWS * 4, (b + 1) * W * VS_BAND_ROWS * 4));
    });
    return buf;
  };

  // The variants are drawn into the canvas's own drawing buffer within the
  // frame's task (nothing is presented until the task ends), and the live
  // frame is drawn again last. An offscreen target would not reproduce the
  // frame: three.js writes linear colour into targets and they are not
  // multisampled, so every edge would measure differently from the hit.
  const bisect = (hit: ScanResult, W: number, H: number) => {
    const variants: [string, THREE.Object3D[]][] = [['control', []], ...d.groups()];
    const prev = d.renderer.getRenderTarget();
    const scans: (GroupScan | null)[] = [];
    try {
      d.renderer.setRenderTarget(null);
      for (const [name, objs] of variants) {
        const was = objs.map((o) => o.visible);
        objs.forEach((o) => (o.visible = false));
        try {
          d.renderer.render(d.scene, d.camera);
        } finally {
          objs.forEach((o, i) => (o.visible = was[i]));
        }
        const r = scanColumns(readLive(W, H), W, VS_BAND_ROWS * VS_BANDS, { ...coreOpts, atX: hit.x });
        scans.push(r ? { name, sharp: r.sharp, mean: r.mean, rel: r.rel } : null);
      }
      d.renderer.render(d.scene, d.camera);
    } finally {
      d.renderer.setRenderTarget(prev);
    }
    const groups = scans.slice(1).map((s, i) => s ?? { name: variants[i + 1][0], sharp: 0, mean: 0, rel: 0 });
    const v = bisectVerdict(hit.sharp, scans[0], groups);
    lastVerdict = v;
    const drops = v.drops.map((g) => `${g.name} ${Math.round(g.drop * 100)}%(s${r2(g.sharp)}/m${r2(g.mean)}/r${r2(g.rel)})`).join(' ');
    d.log(
      `vscan LINE x=${hit.x} agree=${hit.agree.toFixed(3)} step=${r2(hit.mean)}/255 rel=${r2(hit.rel)} sharp=${r2(hit.sharp)}` +
        ` buf=${W}x${H} rows=${hit.rows} owner=${v.owner} drops ${drops}`,
    );
    if (hit.prof) d.log(`vscan PROF x=${hit.x} step/255 every 2px from -24: ${hit.prof}`);
  };

  return {
    afterRender(simT: number) {
      bisecting = false;
      if (!forced && simT < due) return;
      forced = false;
      due = simT + cfg.interval;
      const gl = d.renderer.getContext();
      const W = gl.drawingBufferWidth;
      const H = gl.drawingBufferHeight;
      if (W < 64 || H < VS_BAND_ROWS * VS_BANDS) return;
      const px = readLive(W, H);
      const r = scanColumns(px, W, VS_BAND_ROWS * VS_BANDS, { ...coreOpts, log: cfg.dump ? d.log : undefined, dump: cfg.dump });
      lastScan = r;
      if (!r || !fires(r, cfg.agree)) return;
      // Held through this frame's degrade tick, so the extra renders are not read as load.
      bisecting = true;
      try {
        bisect(r, W, H);
      } catch (e) {
        d.log(`vscan bisection failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    },
    force: () => void (forced = true),
    busy: () => bisecting,
    last: () => lastScan,
    verdict: () => lastVerdict,
  };
}
