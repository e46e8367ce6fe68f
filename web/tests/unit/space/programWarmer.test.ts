import { describe, expect, it } from 'vitest';
import { buildAll, parseWarmList, warmList, type WarmBake, type WarmNeeds } from '../../../src/js/space/lite/programWarmer';

const needs = (n: Partial<WarmNeeds> = {}): WarmNeeds => ({
  sky: 'sky0', boot: [], nextSky: 'sky', billboards: [], gas: null, wall: false, nearCloud: false, ...n,
});

describe('programs built ahead', () => {
  it('lists them in the order the page draws them, each as its own first draw draws it', () => {
    const gas: WarmBake[] = [
      { fragment: 'layer', mip: true, hdr: true },
      { fragment: 'flow', mip: false, hdr: false },
    ];
    const low = { size: 512, hdr: true, lowRes: 0.5, lowOct: true };
    const list = warmList(2, needs({ boot: gas, billboards: ['spiral', 'quasar'], gas: low, wall: true, nearCloud: true }));
    expect(list.tier).toBe(2);
    expect(list.programs).toEqual([
      { fragment: 'sky0', mip: false, hdr: false },
      { pass: 'dome' },
      { fragment: 'layer', mip: true, hdr: true },
      { fragment: 'flow', mip: false, hdr: false },
      { fragment: 'sky', mip: false, hdr: false },
      { fragment: 'spiral', mip: true, hdr: false },
      { fragment: 'quasar', mip: true, hdr: false },
      { pass: 'objects' },
      { pass: 'gas', gas: low },
      { pass: 'wall' },
      { pass: 'nearCloud' },
      { pass: 'tiles' },
    ]);
    // No gas, wall, near cloud or tile baker: none of their passes.
    expect(warmList(2, needs({ boot: gas })).programs.slice(-2)).toEqual([{ fragment: 'sky', mip: false, hdr: false }, { pass: 'objects' }]);
    // What the page sends is what the helper reads.
    expect(parseWarmList(JSON.stringify(list))).toEqual(list);
  });

  it('reads nothing but a list of programs', () => {
    const bad = [
      'not json',
      'null',
      '[]',
      '{"tier":3,"programs":[]}',
      '{"tier":"1","programs":[]}',
      '{"tier":1}',
      '{"tier":1,"programs":{}}',
      '{"tier":1,"programs":[null]}',
      '{"tier":1,"programs":[{"fragment":1,"mip":false,"hdr":false}]}',
      '{"tier":1,"programs":[{"fragment":"a","mip":"yes","hdr":false}]}',
      '{"tier":1,"programs":[{"fragment":"a","mip":false}]}',
      '{"tier":1,"programs":[{"pass":"planet"}]}',
      '{"tier":1,"programs":[{"pass":"gas"}]}',
      '{"tier":1,"programs":[{"pass":"gas","gas":{"size":512,"hdr":true,"lowRes":2,"lowOct":false}}]}',
      '{"tier":1,"programs":[{"pass":"gas","gas":{"size":0,"hdr":true,"lowRes":null,"lowOct":false}}]}',
    ];
    for (const text of bad) expect(parseWarmList(text), text).toBeNull();
    expect(parseWarmList('{"tier":0,"programs":[{"fragment":"a","mip":false,"hdr":true,"extra":1}]}')).toEqual({
      tier: 0,
      programs: [{ fragment: 'a', mip: false, hdr: true }],
    });
  });

  it('builds every program, going on past one that fails, and says so', () => {
    const list = warmList(1, needs({ billboards: ['a', 'b'] }));
    const drawn: string[] = [];
    let t = 100;
    const line = buildAll(
      list,
      (p) => {
        t += 40;
        if ('pass' in p) return;
        if (p.fragment === 'a') throw new Error('lost context');
        drawn.push(p.fragment);
      },
      () => t,
    );
    expect(drawn).toEqual(['sky0', 'sky', 'b']);
    expect(line).toBe('built 5 of 6 programs in 240 ms (1 failed)');
    expect(buildAll(warmList(1, needs()), () => {}, () => 0)).toBe('built 4 of 4 programs in 0 ms');
  });
});
