// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { createRoot, createEffect } from 'solid-js';
import { localizeError, setLocale } from '../../../src/ui/i18n';

describe('localizeError', () => {
  test.each([
    ['[E_PATH_EMPTY]', 'The file path is empty'],
    ['[E_PATH_EMPTY]   ', 'The file path is empty'],
    ['[E_PATH_EMPTY] foo', 'The file path is empty (foo)'],
    ['[E_FILE_NOT_FOUND] /a/b.mp4\nsecond line', 'File not found (/a/b.mp4\nsecond line)'],
    ['[E_NOT_IMPLEMENTED]', 'This feature is not available yet'],
    ['[E_NO_SUCH_CODE] detail', '[E_NO_SUCH_CODE] detail'],
    ['plain failure text', 'plain failure text'],
    ['[e_path_empty] x', '[e_path_empty] x'],
    [' [E_PATH_EMPTY]', ' [E_PATH_EMPTY]'],
    [new Error('[E_IO] disk'), 'Disk write error (disk)'],
    [null, ''],
    [undefined, ''],
    [404, '404'],
  ])('%j -> %j', async (input, expected) => {
    await setLocale('en', { persist: false, broadcast: false });
    expect(localizeError(input)).toBe(expected);
  });

  test('follows the language', async () => {
    await setLocale('en', { persist: false, broadcast: false });
    const seen: string[] = [];
    const dispose = createRoot((dispose) => {
      createEffect(() => seen.push(localizeError('[E_IO]')));
      return dispose;
    });
    await setLocale('ru', { persist: false, broadcast: false });
    await setLocale('zh-CN', { persist: false, broadcast: false });
    dispose();
    expect(seen).toEqual(['Disk write error', 'Ошибка записи на диск', '写入磁盘出错']);
  });
});
