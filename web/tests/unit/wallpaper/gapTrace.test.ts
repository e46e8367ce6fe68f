import { describe, expect, test } from 'vitest';
import { GapTrace } from '../../../src/js/space/lite/engineMetrics';

describe('long frame gaps', () => {
  test('a long gap names the parts of the frame before it, a part met many times adding up; one line in five seconds', () => {
    const lines: string[] = [];
    const g = new GapTrace((l) => lines.push(l));
    let t = 0;
    const frame = (gap: number, parts: [string, number][], kind?: string) => {
      t += gap;
      g.begin(gap, t);
      for (const [name, ms] of parts) g.mark(name, (t += ms));
      g.end(kind);
    };
    // A warm-up frame of many steps, then a gap over the bound.
    frame(16, [['step', 100], ['step', 150], ['warm', 40]], 'warm-up');
    frame(300, [['render', 5]]);
    expect(lines).toEqual(['long gap 300 ms after a warm-up frame of 290 ms: step=250 warm=40']);
    // Short gaps say nothing; another long one within 5 s neither.
    frame(100, [['render', 5]]);
    frame(900, [['render', 5]]);
    expect(lines.length).toBe(1);
    t += 5000;
    frame(400, []);
    expect(lines.at(-1)).toBe('long gap 400 ms after a full frame of 5 ms: render=5');
  });
});
