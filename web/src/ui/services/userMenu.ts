// The maker's data behind the user menu, kept in this one place. Until the
// maker supplies real ones, the donation page, the wallets and their home
// pages are placeholders that cannot be mistaken for real data: unreal
// addresses, and pages on the reserved ".example" domain, which never
// resolves to anybody's site. Inside the shell an address opens only when
// the opener grant of src/manifest/app_permissions.json admits it, and
// that grant names these exact addresses; change both together.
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
export const DONATION_PAGE_URL = 'https://donate.placeholder.example/calyvane/card';

export const CRYPTO_ROWS: readonly CryptoRow[] = [
  {
    glyph: '◆',
    name: 'Toncoin (TON)',
    address: 'PLACEHOLDER-TON-ADDRESS-NOT-SET',
    feeKey: 'userMenu.fee_ton',
    walletName: 'TON wallet (placeholder)',
    walletUrl: 'https://wallet.placeholder.example/calyvane/ton',
  },
  {
    glyph: '₮',
    name: 'USDT (TRC20)',
    address: 'PLACEHOLDER-TRC20-ADDRESS-NOT-SET',
    feeKey: 'userMenu.fee_usdt',
    walletName: 'TRON wallet (placeholder)',
    walletUrl: 'https://wallet.placeholder.example/calyvane/trc20',
  },
];

/**
 * Opens an address in the system browser. In the shell only the opener does
 * it, within its URL scope; a refused address stays closed rather than
 * opening in a new web view window.
 */
export async function openExternal(url: string): Promise<void> {
  if (isShellRuntime) {
    try {
      await openUrl(url);
    } catch {
      // refused by the opener's scope or no browser: nothing else opens it
    }
    return;
  }
  globalThis.open?.(url, '_blank', 'noopener');
}
