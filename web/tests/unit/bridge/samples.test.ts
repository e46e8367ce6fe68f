import { expect, test } from 'vitest';
import * as s from '../../../src/ui/bridge/samples';

test('sample sets have the sizes the panels show and never reach the network', () => {
  const local = s.sampleLocalVideos();
  expect(local).toHaveLength(40);
  expect(new Set(local.map((v) => v.id)).size).toBe(40);
  expect(local.map((v) => v.addedAt)).toEqual([...local.map((v) => v.addedAt)].sort((a, b) => b - a));
  expect(s.sampleCatalogSources()).toHaveLength(2);
  expect(s.sampleCatalogItems()).toHaveLength(24);
  expect(s.sampleSearchItems()).toHaveLength(12);
  expect(s.sampleLogEntries()).toHaveLength(5);
  const images = [...local.map((v) => v.thumbnail), ...s.sampleCatalogItems().map((c) => c.thumbnail)];
  expect(images.every((src) => typeof src === 'string' && src.startsWith('data:'))).toBe(true);
  expect(s.sampleLocalVideos()).toEqual(local); // deterministic
  expect(decodeURIComponent(s.sampleImage(0, '<x>'))).toContain('&lt;x>');
});
