import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { SectorGate, appearFactor } from '../../../src/js/space/lite/sectorGate';

describe('sector appear gate', () => {
  test.each([
    [0, 1],
    [6500, 1],
    [8750, 0.5],
    [11000, 0],
    [20000, 0],
  ])('a body %d units ahead appears at %f', (ahead, k) => {
    expect(appearFactor(-1000 - ahead, -1000)).toBeCloseTo(k, 9);
  });

  test('a static glow shows half its base at 8750 ahead in every frame; a shader darkens; far groups are hidden', () => {
    const g = new THREE.Group();
    const glow = new THREE.Sprite(new THREE.SpriteMaterial({ transparent: true, opacity: 0.8 }));
    const uAppear = { value: 1 };
    const planet = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.ShaderMaterial({ transparent: true, uniforms: { uAppear } }));
    const opaque = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.MeshBasicMaterial({ opacity: 0.3 }));
    g.add(glow, planet, opaque);
    const gate = new SectorGate(g);
    for (let frame = 0; frame < 4; frame++) {
      expect(gate.begin(appearFactor(-8750, 0))).toBe(true);
      expect(glow.material.opacity).toBeCloseTo(0.8, 9);
      gate.end();
      expect(glow.material.opacity).toBeCloseTo(0.4, 9);
      expect(uAppear.value).toBeCloseTo(0.5, 9);
    }
    // An animation that writes its own opacity is faded, not compounded.
    for (let frame = 0; frame < 3; frame++) {
      gate.begin(0.5);
      glow.material.opacity = 0.6;
      gate.end();
      expect(glow.material.opacity).toBeCloseTo(0.3, 9);
    }
    expect(opaque.material.opacity).toBe(0.3);
    expect(gate.begin(appearFactor(-11000, 0))).toBe(false);
    expect(g.visible).toBe(false);
    expect(gate.begin(1)).toBe(true);
    gate.end();
    expect(g.visible).toBe(true);
    expect(glow.material.opacity).toBeCloseTo(0.8, 9);
    expect(uAppear.value).toBe(1);
  });
});
