// The card at the foot of the sidebar and its pop-over menu: thanking the
// developer, the project's web site and the manual update check.
import { For, Match, Show, Switch as Choose, createEffect, createSignal, onCleanup } from 'solid-js';
import { Button, Icon, Modal, copyText, toast } from '../design/components';
import { t } from '../i18n';
import { CRYPTO_ROWS, DONATION_PAGE_URL, MAKER_WEBSITE_URL, openExternal } from '../services/userMenu';
import { checkForUpdate, installUpdate, type UpdaterState } from '../services/updater';

export function DonationDialog(props: { open: boolean; onClose: () => void }) {
  const copy = async (address: string) => {
    if (await copyText(address)) toast(t('userMenu.address_copied'));
    else toast(t('userMenu.copy_failed'), 'err');
  };
  return (
    <Modal open={props.open} onClose={props.onClose} title={t('userMenu.thank_developer')} icon="volunteer_activism">
      <p>{t('userMenu.donate_intro')}</p>
      <div class="donate-row">
        {/* A glyph of the bundled icon font: a colour emoji needs a font most Linux desktops lack. */}
        <span class="donate-glyph">
          <Icon name="credit_card" />
        </span>
        <div class="donate-text">
          <b>{t('userMenu.card_ru')}</b>
          <div class="hint">{t('userMenu.card_desc')}</div>
        </div>
        <Button variant="primary" icon="open_in_new" onClick={() => void openExternal(DONATION_PAGE_URL)}>
          {t('common.open')}
        </Button>
      </div>
      <For each={CRYPTO_ROWS}>
        {(row) => (
          <div class="donate-row">
            <span class="donate-glyph">{row.glyph}</span>
            <div class="donate-text">
              <b>{row.name}</b>
              <div class="mono">{row.address}</div>
              <div class="hint">
                {t(row.feeKey)}
                {' · '}
                <button type="button" class="link" onClick={() => void openExternal(row.walletUrl)}>
                  {t('userMenu.wallet', { name: row.walletName })}
                </button>
              </div>
            </div>
            <Button variant="ghost" icon="content_copy" title={t('userMenu.copy_address')} onClick={() => void copy(row.address)} />
          </div>
        )}
      </For>
    </Modal>
  );
}

export function UpdateDialog(props: {
  state: UpdaterState | null;
  onClose: () => void;
  onInstall: () => void;
}) {
  const state = () => props.state;
  return (
    <Modal
      open={props.state !== null}
      onClose={props.onClose}
      title={t('userMenu.check_updates')}
      icon="system_update_alt"
      footer={
        <Choose>
          <Match when={state()?.kind === 'available'}>
            <Button onClick={props.onClose}>{t('userMenu.upd_later')}</Button>
            <Button variant="primary" onClick={props.onInstall}>
              {t('userMenu.upd_install')}
            </Button>
          </Match>
          <Match when={state()?.kind === 'none' || state()?.kind === 'error'}>
            <Button onClick={props.onClose}>{t('common.close')}</Button>
          </Match>
        </Choose>
      }
    >
      <div class="update-body">
        <UpdateBody state={state()} />
      </div>
    </Modal>
  );
}

function UpdateBody(props: { state: UpdaterState | null }) {
  return (
    <Choose>
      <Match when={props.state?.kind === 'checking'}>
        <p>{t('userMenu.upd_checking')}</p>
      </Match>
      <Match when={props.state?.kind === 'none' && props.state}>
        {(s) => <p>{`${t('userMenu.upd_none')} — ${(s() as { version: string }).version}`}</p>}
      </Match>
      <Match when={props.state?.kind === 'available' && props.state}>
        {(s) => {
          const st = s() as { version: string; notes?: string };
          return (
            <>
              <p>{t('userMenu.upd_available', { version: st.version })}</p>
              <Show when={st.notes}>
                <p class="notes">{st.notes}</p>
              </Show>
            </>
          );
        }}
      </Match>
      <Match when={props.state?.kind === 'downloading' && props.state}>
        {(s) => {
          const percent = () => (s() as { percent: number | null }).percent;
          return <p>{t('userMenu.upd_downloading') + (percent() === null ? '' : ` ${Math.round(percent()!)}%`)}</p>;
        }}
      </Match>
      <Match when={props.state?.kind === 'error' && props.state}>
        {(s) => <p>{t('userMenu.upd_error', { error: (s() as { message: string }).message })}</p>}
      </Match>
    </Choose>
  );
}

export function UserMenu() {
  let root!: HTMLDivElement;
  const [open, setOpen] = createSignal(false);
  const [donateOpen, setDonateOpen] = createSignal(false);
  const [update, setUpdate] = createSignal<UpdaterState | null>(null);

  createEffect(() => {
    if (!open()) return;
    const outside = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !root.contains(e.target)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    onCleanup(() => document.removeEventListener('pointerdown', outside, true));
  });

  const startCheck = async () => {
    setUpdate({ kind: 'checking' });
    const next = await checkForUpdate();
    // Closed while checking: stay closed.
    if (update() !== null) setUpdate(next);
  };

  const install = () => {
    if (update()?.kind !== 'available') return;
    void installUpdate((state) => setUpdate(state));
  };

  const entries = [
    { icon: 'volunteer_activism', key: 'userMenu.thank_developer', run: () => setDonateOpen(true) },
    { icon: 'public', key: 'userMenu.visit_website', run: () => void openExternal(MAKER_WEBSITE_URL) },
    { icon: 'system_update_alt', key: 'userMenu.check_updates', run: () => void startCheck() },
  ];

  return (
    <div class="user-menu" ref={root}>
      <Show when={open()}>
        <div class="menu" role="menu">
          <For each={entries}>
            {(entry) => (
              <button
                type="button"
                class="menu-item"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  entry.run();
                }}
              >
                <Icon name={entry.icon} />
                <span>{t(entry.key)}</span>
              </button>
            )}
          </For>
        </div>
      </Show>
      <button type="button" class="user-card" aria-haspopup="menu" aria-expanded={open() ? 'true' : 'false'} onClick={() => setOpen(!open())}>
        <span class="avatar">U</span>
        <span class="user-text">
          <span class="user-name">{t('userMenu.user')}</span>
          <span class="user-sub">{t('userMenu.local_profile')}</span>
        </span>
        <Icon name="more_vert" />
      </button>
      <DonationDialog open={donateOpen()} onClose={() => setDonateOpen(false)} />
      <UpdateDialog state={update()} onClose={() => setUpdate(null)} onInstall={install} />
    </div>
  );
}
