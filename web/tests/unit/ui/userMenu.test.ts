// Every address the user menu opens must be one the shell's opener grant
// admits; otherwise the shell refuses it and the menu entry does nothing.
import { describe, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CRYPTO_ROWS, DONATION_PAGE_URL, MAKER_WEBSITE_URL } from '../../../src/ui/services/userMenu';

type Grant = { command: string; scope?: { allow: { url?: string }[] } };
const permissions = JSON.parse(
  readFileSync(join(import.meta.dirname, '../../../../src/manifest/app_permissions.json'), 'utf8'),
) as { grants: Grant[] };
const allowed = permissions.grants
  .find((g) => g.command === 'plugin:opener|open_url')!
  .scope!.allow.map((entry) => entry.url!);

// The grant's patterns: "*" stands for any run of characters.
const matches = (pattern: string, url: string) =>
  new RegExp('^' + pattern.split('*').map((part) => part.replace(/[.?+^$()[\]{}|\\/]/g, '\\$&')).join('.*') + '$').test(url);

describe('user menu addresses', () => {
  test.each([
    ['web site', MAKER_WEBSITE_URL],
    ['donation page', DONATION_PAGE_URL],
    ...CRYPTO_ROWS.map((row) => [`${row.name} wallet`, row.walletUrl]),
  ])('the %s (%s) is admitted by the opener grant', (_what, url) => {
    expect(allowed.some((pattern) => matches(pattern, url)), `${url} against ${allowed.join(', ')}`).toBe(true);
  });

  test('the pattern check itself refuses other hosts', () => {
    expect(allowed.some((pattern) => matches(pattern, 'https://calyvane.example/'))).toBe(false);
    expect(allowed.some((pattern) => matches(pattern, 'http://boosty.to/x'))).toBe(false);
  });

  test('placeholders are unmistakable: on the reserved example domain, and granted one by one', () => {
    const placeholders = [DONATION_PAGE_URL, ...CRYPTO_ROWS.map((row) => row.walletUrl)];
    for (const url of placeholders) expect(new URL(url).hostname).toMatch(/\.example$/);
    for (const row of CRYPTO_ROWS) {
      expect(row.address).toMatch(/PLACEHOLDER/);
      expect(row.walletName).toMatch(/placeholder/i);
    }
    // Only the maker's own site is granted as a whole; every other entry names one address.
    for (const pattern of allowed.filter((p) => p.includes('*'))) expect(pattern).toMatch(/^https:\/\/calyvane\.app\//);
    expect(allowed.some((pattern) => matches(pattern, 'https://wallet.placeholder.example/other'))).toBe(false);
  });
});
