// The page-wide toast queue: `toast` appends, `Toasts` (rendered once by the
// shell) shows the stack. An error stays 6.5 s, a confirmation 3.2 s;
// hovering pauses the countdown and leaving resumes it with what was left.
import { For, createSignal, onCleanup, onMount } from 'solid-js';
import { Icon } from './Icon';

export type ToastKind = 'ok' | 'err';
export type ToastAction = { label: string; run: () => void };
export type ToastItem = { id: number; text: string; kind: ToastKind; action?: ToastAction };

export const TOAST_MS: Record<ToastKind, number> = { ok: 3200, err: 6500 };

const [toasts, setToasts] = createSignal<ToastItem[]>([]);
let nextId = 1;

export { toasts };

export function toast(text: string, kind: ToastKind = 'ok', action?: ToastAction): number {
  const id = nextId++;
  setToasts((list) => [...list, { id, text, kind, action }]);
  return id;
}

export function dismissToast(id: number): void {
  setToasts((list) => list.filter((item) => item.id !== id));
}

function ToastView(props: { item: ToastItem }) {
  let remaining = TOAST_MS[props.item.kind];
  let startedAt = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const start = () => {
    startedAt = Date.now();
    timer = setTimeout(() => dismissToast(props.item.id), remaining);
  };
  const pause = () => {
    if (timer === undefined) return;
    clearTimeout(timer);
    timer = undefined;
    remaining = Math.max(0, remaining - (Date.now() - startedAt));
  };

  onMount(start);
  onCleanup(() => timer !== undefined && clearTimeout(timer));

  return (
    <div
      class={`toast ${props.item.kind}`}
      data-kind={props.item.kind}
      onMouseEnter={pause}
      onMouseLeave={() => timer === undefined && start()}
      onClick={() => dismissToast(props.item.id)}
    >
      <Icon name={props.item.kind === 'err' ? 'error' : 'check_circle'} />
      <span class="toast-text">{props.item.text}</span>
      {props.item.action && (
        <button
          type="button"
          class="btn ghost"
          onClick={(e) => {
            e.stopPropagation();
            props.item.action!.run();
            dismissToast(props.item.id);
          }}
        >
          {props.item.action.label}
        </button>
      )}
    </div>
  );
}

export function Toasts() {
  return (
    <div class="toasts" aria-live="polite">
      <For each={toasts()}>{(item) => <ToastView item={item} />}</For>
    </div>
  );
}
