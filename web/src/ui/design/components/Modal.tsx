// A modal dialog at the end of the document over a veil. While open it holds
// the focus (Tab cycles inside, a focus that strays outside is pulled back)
// and gives it back to whatever had it when it closes.
import { type JSX, Show, createUniqueId, onCleanup, onMount } from 'solid-js';
import { Portal } from 'solid-js/web';
import { t } from '../../i18n';
import { Icon } from './Icon';

const FOCUSABLE = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select',
  'textarea',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.tabIndex !== -1);
}

export type ModalProps = {
  open: boolean;
  onClose: () => void;
  title: string;
  icon?: string;
  children?: JSX.Element;
  footer?: JSX.Element;
};

export function Modal(props: ModalProps) {
  return (
    <Show when={props.open}>
      <ModalDialog {...props} />
    </Show>
  );
}

function ModalDialog(props: ModalProps) {
  let dialog!: HTMLDivElement;
  const titleId = createUniqueId();
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;

  const focusFirst = () => {
    const first = focusableIn(dialog)[0];
    (first ?? dialog).focus();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      props.onClose();
      return;
    }
    if (e.key !== 'Tab') return;
    const items = focusableIn(dialog);
    if (items.length === 0) {
      e.preventDefault();
      dialog.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (!dialog.contains(active)) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && (active === first || active === dialog)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && active === last) {
      e.preventDefault();
      first.focus();
    }
  };

  const onFocusIn = (e: FocusEvent) => {
    if (e.target instanceof Node && !dialog.contains(e.target)) focusFirst();
  };

  onMount(() => {
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn);
    focusFirst();
  });
  onCleanup(() => {
    document.removeEventListener('keydown', onKeyDown, true);
    document.removeEventListener('focusin', onFocusIn);
    if (opener && opener.isConnected) opener.focus();
  });

  return (
    <Portal>
      <div
        class="modal-veil"
        onPointerDown={(e) => {
          if (e.target === e.currentTarget) props.onClose();
        }}
      >
        <div ref={dialog} class="modal" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
          <div class="modal-head">
            {props.icon && <Icon name={props.icon} />}
            <h2 class="modal-title" id={titleId}>
              {props.title}
            </h2>
            <button type="button" class="btn ghost icon-only" title={t('common.close')} aria-label={t('common.close')} onClick={() => props.onClose()}>
              <Icon name="close" />
            </button>
          </div>
          <div class="modal-body">{props.children}</div>
          <Show when={props.footer}>
            <div class="modal-foot">{props.footer}</div>
          </Show>
        </div>
      </div>
    </Portal>
  );
}
