// The maker's data behind the user menu, kept in this one place. The values
// below are placeholders (obviously unreal wallet addresses) until the maker
// supplies real ones. Inside the shell an address opens only when the opener
// grant of src/manifest/app_permissions.json admits it, so every address
// here must lie on one of the hosts listed there; change both together.
import { isShellRuntime } from '../bridge/settingsApi';
import { openUrl } from '../../shell-api';

export type CryptoRow = {
  glyph: string;
  name: string;
  address: string;
  feeKey: string;
  walletName: string;
  walletUrl: string;
};

export const MAKER_WEBSITE_URL = 'https://calyvane.app/';
export const DONATION_PAGE_URL = 'https://boosty.to/calyvane';

export const CRYPTO_ROWS: readonly CryptoRow[] = [
  {
    glyph: '◆',
    name: 'Toncoin (TON)',
    address: 'PLACEHOLDER-TON-ADDRESS-NOT-SET',
    feeKey: 'userMenu.fee_ton',
    walletName: 'Tonviewer',
    walletUrl: 'https://tonviewer.com/',
  },
  {
    glyph: '₮',
    name: 'USDT (TRC20)',
    address: 'PLACEHOLDER-TRC20-ADDRESS-NOT-SET',
    feeKey: 'userMenu.fee_usdt',
    walletName: 'Tronscan',
    walletUrl: 'https://tronscan.org/',
  },
];

/** Opens an address in the system browser (the shell's opener, else a new window). */
export async function openExternal(url: string): Promise<void> {
  if (isShellRuntime) {
    try {
      await openUrl(url);
      return;
    } catch {
      // fall through to the browser's own window
    }
  }
  globalThis.open?.(url, '_blank', 'noopener');
}
