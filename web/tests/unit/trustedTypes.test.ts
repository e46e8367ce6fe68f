import { describe, expect, test, vi } from 'vitest';
import { checkScriptUrl, registerDefaultPolicy } from '../../src/js/trusted-types';

describe('script URL check', () => {
  test.each([
    ['calyvane://localhost/settings2.html', '/assets/tile-worker-1a2b3c4d.js', true],
    ['calyvane://localhost/settings2.html', 'calyvane://localhost/assets/x.js', true],
    ['calyvane://localhost/settings2.html', 'calyvane://evil/assets/x.js', false],
    ['calyvane://localhost/settings2.html', 'other://localhost/x.js', false],
    ['calyvane://localhost/settings2.html', 'https://cdn.example/x.js', false],
    ['calyvane://localhost/settings2.html', 'data:text/javascript,alert(1)', false],
    ['calyvane://localhost/settings2.html', 'blob:calyvane://localhost/123', false],
    ['http://127.0.0.1:1421/settings2.html', '/src/x.ts', true],
    ['http://127.0.0.1:1421/settings2.html', 'http://127.0.0.1:9999/x.js', false],
    ['http://calyvane.localhost/settings2.html', 'https://calyvane.localhost/x.js', false],
  ])('page %s, script %s -> %s', (page, script, allowed) => {
    if (allowed) expect(checkScriptUrl(script, page)).toBe(script);
    else expect(() => checkScriptUrl(script, page)).toThrow(new TypeError('Blocked script URL: ' + script));
  });

  test('registers the default policy once and reports a second registration', () => {
    const createPolicy = vi.fn();
    registerDefaultPolicy({ trustedTypes: { createPolicy } });
    expect(createPolicy).toHaveBeenCalledWith('default', expect.any(Object));
    const rules = createPolicy.mock.calls[0][1];
    expect(rules.createHTML('<b>x</b>')).toBe('<b>x</b>');
    expect(rules.createScript('alert(1)')).toBe('');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    registerDefaultPolicy({
      trustedTypes: {
        createPolicy: () => {
          throw new TypeError('Policy with name "default" already exists.');
        },
      },
    });
    expect(warn).toHaveBeenCalledWith('[trusted-types] policy registration skipped:', expect.any(TypeError));
    expect(() => registerDefaultPolicy({})).not.toThrow();
  });
});
