// @vitest-environment jsdom
import { afterEach, describe, expect, test } from 'vitest';
import { DemoSpaceEngine } from '../../../src/js/space/demo/DemoSpaceEngine';
import { SpaceEngine } from '../../../src/js/space/SpaceEngine';

type Make = (canvas: HTMLCanvasElement) => { qualityOverride: string; renderScale: number; quality: { current: { name: string } } };
const engines: [string, Make][] = [
  ['demo', (canvas) => new DemoSpaceEngine({ canvas })],
  ['mesh', (canvas) => new SpaceEngine({ canvas })],
];

describe('the shared engine base', () => {
  afterEach(() => history.replaceState(null, '', '/'));

  // The lock is applied while the base is constructed: the subclass's own
  // fields must not put the defaults back afterwards.
  test.each(engines)('the %s engine keeps a quality lock from the page URL', (_name, make) => {
    history.replaceState(null, '', '/wallpaper.html?quality=low');
    const e = make(document.createElement('canvas'));
    expect(e.qualityOverride).toBe('low');
    expect(e.quality.current.name).toBe('low');
    expect(e.renderScale).toBe(0.6);
  });

  test.each(engines)('the %s engine starts on auto without one', (_name, make) => {
    const e = make(document.createElement('canvas'));
    expect(e.qualityOverride).toBe('auto');
    expect(e.quality.current.name).toBe('medium');
  });
});
