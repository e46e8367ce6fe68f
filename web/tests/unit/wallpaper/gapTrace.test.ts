import { describe, expect, test } from 'vitest';
import { GapTrace } from '../../../src/js/space/lite/engineMetrics';

/** A trace on a fake clock: `frame` runs one frame after a gap, its parts taking the given times. */
function traced() {
  const lines: string[] = [];
  const g = new GapTrace((l) => lines.push(l));
  let t = 0;
  const frame = (gap: number, parts: [string, number][] = [['render', 5]], kind?: string) => {
    t += gap;
    g.begin(gap, t);
    for (const [name, ms] of parts) g.mark(name, (t += ms));
    g.end(kind);
  };
  return { lines, frame };
}

describe('long frame gaps', () => {
  test('a long gap names the parts of the frame before it, a part met many times adding up', () => {
    const { lines, frame } = traced();
    // A warm-up frame of many steps, then a gap over the bound; the window's line comes as it closes.
    frame(16, [['step', 100], ['step', 150], ['warm', 40]], 'warm-up');
    frame(300);
    for (let i = 0; i < 320; i++) frame(16);
    expect(lines).toEqual(['long gap 300 ms after a warm-up frame of 290 ms: step=250 warm=40']);
  });

  test('each five seconds keep their worst gap, not their first: a sector crossing after a shorter stall', () => {
    const { lines, frame } = traced();
    frame(16);
    frame(304);
    frame(1369);
    frame(16, [['sector', 30]]);
    frame(1959);
    frame(1579);
    expect(lines).toEqual([]);
    // Short gaps say nothing; the window ends and its worst gap is written, with the frame before it.
    for (let i = 0; i < 10; i++) frame(100);
    expect(lines).toEqual(['long gap 1959 ms after a full frame of 30 ms: sector=30']);
    // A later window stands on its own: its first gap is its worst.
    frame(400, []);
    frame(300);
    for (let i = 0; i < 60; i++) frame(100);
    expect(lines).toEqual(['long gap 1959 ms after a full frame of 30 ms: sector=30', 'long gap 400 ms after a full frame of 5 ms: render=5']);
  });
});
