// @vitest-environment jsdom
import { expect, test } from 'vitest';

test('inside the host: the child logger writes level, module, message and JSON data', async () => {
  const sent: unknown[] = [];
  (window as unknown as { chrome: unknown }).chrome = {
    webview: { postMessage: (m: unknown) => sent.push(m), addEventListener: () => {} },
  };
  const { logger } = await import('../../../src/js/shared/logger');
  logger.child('SKY').warn('x', { a: 1 });
  const circ: Record<string, unknown> = {};
  circ.self = circ;
  logger.info('', 'loop', circ);
  logger.debug('M', 'plain');
  logger.line('[lite] sky bake 12 ms (4096x2048)');
  expect(sent).toEqual([
    '__calyvane:log:[warn] SKY: x {"a":1}',
    '__calyvane:log:[info] RENDERER: loop [unserializable data]',
    '__calyvane:log:[debug] M: plain',
    '__calyvane:log:[lite] sky bake 12 ms (4096x2048)',
  ]);
  expect((window as unknown as { logger: unknown }).logger).toBe(logger);
});
