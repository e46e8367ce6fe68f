// The settings page's component library: every panel is built from these.
import { type JSX, For, Show, createEffect, createSignal, onCleanup, splitProps } from 'solid-js';
import { t } from '../../i18n';
import { Icon } from './Icon';

export { Icon } from './Icon';
export { Modal, focusableIn, type ModalProps } from './Modal';
export { Toasts, toast, dismissToast, toasts, TOAST_MS, type ToastKind, type ToastAction } from './toast';
export { VirtualGrid, autoLoadRef, gridGeometry, visibleRows } from './VirtualGrid';
export { Thumb } from './Thumb';

export type ButtonVariant = 'plain' | 'primary' | 'ghost' | 'danger';

export type ButtonProps = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'title'> & {
  variant?: ButtonVariant;
  icon?: string;
  title?: string;
  label?: string;
};

/** Without children it is an icon button named by `label`, else by its tooltip. */
export function Button(props: ButtonProps) {
  const [own, rest] = splitProps(props, ['variant', 'icon', 'title', 'label', 'children', 'class']);
  const iconOnly = () => own.children === undefined || own.children === null || own.children === '';
  return (
    <button
      type="button"
      {...rest}
      class={`btn ${own.variant ?? 'plain'}${iconOnly() ? ' icon-only' : ''}${own.class ? ' ' + own.class : ''}`}
      title={own.title}
      aria-label={iconOnly() ? (own.label ?? own.title) : own.label}
    >
      {own.icon && <Icon name={own.icon} />}
      {!iconOnly() && <span>{own.children}</span>}
    </button>
  );
}

export function Switch(props: { checked: boolean; onChange: (next: boolean) => void; label?: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      class="switch"
      role="switch"
      aria-checked={props.checked ? 'true' : 'false'}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
    />
  );
}

export function SwitchRow(props: {
  icon?: string;
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <div class="switch-row">
      {props.icon && <Icon name={props.icon} />}
      <div class="text">
        <div>{props.label}</div>
        <Show when={props.hint}>
          <div class="hint">{props.hint}</div>
        </Show>
      </div>
      <Switch checked={props.checked} onChange={props.onChange} label={props.label} disabled={props.disabled} />
    </div>
  );
}

const percentOf = (value: number, min: number, max: number) => {
  const v = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  if (max <= min) return 0;
  return Math.min(100, Math.max(0, ((v - min) / (max - min)) * 100));
};

export function Slider(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  onInput: (value: number) => void;
  format?: (value: number) => string;
  label?: string;
  disabled?: boolean;
}) {
  return (
    <div class="slider">
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step ?? 0.01}
        value={props.value}
        aria-label={props.label}
        disabled={props.disabled}
        style={{ '--fill': `${percentOf(props.value, props.min, props.max)}%` }}
        onInput={(e) => props.onInput(Number(e.currentTarget.value))}
      />
      <span class="pill">{props.format ? props.format(props.value) : String(props.value)}</span>
    </div>
  );
}

/** Keeps a start and an end at least one step apart. */
export function clampRange(start: number, end: number, step: number, moved: 'start' | 'end'): [number, number] {
  return moved === 'start' ? [Math.min(start, end - step), end] : [start, Math.max(end, start + step)];
}

export function RangeSlider(props: {
  min: number;
  max: number;
  step?: number;
  start: number;
  end: number;
  onChange: (start: number, end: number) => void;
  startLabel?: string;
  endLabel?: string;
}) {
  const step = () => props.step ?? 1;
  const startPct = () => percentOf(props.start, props.min, props.max);
  const endPct = () => percentOf(props.end, props.min, props.max);
  return (
    <div class="range-slider">
      <div class="track" />
      <div class="fill" style={{ left: `${startPct()}%`, width: `${Math.max(0, endPct() - startPct())}%` }} />
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={step()}
        value={props.start}
        aria-label={props.startLabel}
        style={{ 'z-index': startPct() > 50 ? 3 : 1 }}
        onInput={(e) => {
          const [s, en] = clampRange(Number(e.currentTarget.value), props.end, step(), 'start');
          e.currentTarget.value = String(s);
          props.onChange(s, en);
        }}
      />
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={step()}
        value={props.end}
        aria-label={props.endLabel}
        style={{ 'z-index': 2 }}
        onInput={(e) => {
          const [s, en] = clampRange(props.start, Number(e.currentTarget.value), step(), 'end');
          e.currentTarget.value = String(en);
          props.onChange(s, en);
        }}
      />
    </div>
  );
}

export type SelectOption<T extends string = string> = { value: T; label: string };

export function Select<T extends string>(props: {
  options: readonly SelectOption<T>[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
  disabled?: boolean;
}) {
  let root!: HTMLDivElement;
  let list: HTMLUListElement | undefined;
  const [open, setOpen] = createSignal(false);
  const [active, setActive] = createSignal(0);
  const current = () => props.options.find((o) => o.value === props.value);

  const show = () => {
    setActive(Math.max(0, props.options.findIndex((o) => o.value === props.value)));
    setOpen(true);
  };
  const pick = (index: number) => {
    const option = props.options[index];
    setOpen(false);
    if (option) props.onChange(option.value);
  };
  const move = (delta: number) => {
    const next = Math.min(props.options.length - 1, Math.max(0, active() + delta));
    setActive(next);
    list?.children[next]?.scrollIntoView({ block: 'nearest' });
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (!open()) {
      if (e.key === 'ArrowDown' || e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        show();
      }
      return;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      move(1);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      move(-1);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      pick(active());
    }
  };

  createEffect(() => {
    if (!open()) return;
    const outside = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !root.contains(e.target)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    onCleanup(() => document.removeEventListener('pointerdown', outside, true));
  });

  return (
    <div class="select" ref={root} onKeyDown={onKeyDown}>
      <button
        type="button"
        class="select-button"
        aria-haspopup="listbox"
        aria-expanded={open() ? 'true' : 'false'}
        aria-label={props.label}
        disabled={props.disabled}
        onClick={() => (open() ? setOpen(false) : show())}
      >
        <span>{current()?.label ?? ''}</span>
        <Icon name="expand_more" />
      </button>
      <Show when={open()}>
        <ul class="select-list" role="listbox" ref={list}>
          <For each={props.options}>
            {(option, i) => (
              <li
                role="option"
                class="select-option"
                classList={{ active: active() === i() }}
                aria-selected={option.value === props.value ? 'true' : 'false'}
                onPointerMove={() => setActive(i())}
                onClick={() => pick(i())}
              >
                {option.label}
              </li>
            )}
          </For>
        </ul>
      </Show>
    </div>
  );
}

export function Card(props: {
  title: string;
  icon?: string;
  badge?: string;
  actions?: JSX.Element;
  note?: string;
  noteIcon?: string;
  class?: string;
  children?: JSX.Element;
}) {
  return (
    <section class={props.class ? `card ${props.class}` : 'card'}>
      <div class="card-head">
        {props.badge ? <span class="card-badge">{props.badge}</span> : props.icon && <Icon name={props.icon} />}
        <h3 class="card-title">{props.title}</h3>
        {props.actions}
      </div>
      {props.children}
      <Show when={props.note}>
        <div class="card-note">
          <Icon name={props.noteIcon ?? 'bolt'} />
          <span>{props.note}</span>
        </div>
      </Show>
    </section>
  );
}

export function Segmented<T extends string>(props: {
  options: readonly (SelectOption<T> & { icon?: string })[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
}) {
  return (
    <div class="segmented" role="group" aria-label={props.label}>
      <For each={props.options}>
        {(option) => (
          <button type="button" aria-pressed={option.value === props.value ? 'true' : 'false'} onClick={() => props.onChange(option.value)}>
            {option.icon && <Icon name={option.icon} />}
            <span>{option.label}</span>
          </button>
        )}
      </For>
    </div>
  );
}

export function Row(props: { label: string; children?: JSX.Element }) {
  return (
    <div class="row">
      <span class="row-label">{props.label}</span>
      {props.children}
    </div>
  );
}

export function LiveBadge(props: { active: boolean; activeText?: string; pausedText?: string }) {
  return (
    <span class="live-badge" classList={{ active: props.active }}>
      <span class="dot" />
      {props.active ? (props.activeText ?? t('space.simulation_active')) : (props.pausedText ?? t('space.paused'))}
    </span>
  );
}

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function SeedPill(props: { seed: string }) {
  return (
    <span class="seed-pill">
      <span>{props.seed}</span>
      <Button variant="ghost" icon="content_copy" title={t('space.copy_seed')} onClick={() => void copyText(props.seed)} />
    </span>
  );
}

export function Input(props: {
  value: string;
  onInput: (value: string) => void;
  onSubmit?: () => void;
  placeholder?: string;
  label?: string;
  icon?: string;
  type?: 'text' | 'password';
  disabled?: boolean;
}) {
  return (
    <label class="input">
      {props.icon && <Icon name={props.icon} />}
      <input
        type={props.type ?? 'text'}
        value={props.value}
        placeholder={props.placeholder}
        aria-label={props.label ?? props.placeholder}
        disabled={props.disabled}
        onInput={(e) => props.onInput(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || !props.onSubmit) return;
          // A submit may close a dialog and hand the focus back to the button
          // that opened it; the rest of this key press must not click that button.
          e.preventDefault();
          props.onSubmit();
        }}
      />
    </label>
  );
}

export function PaletteChips(props: {
  chips: readonly { id: string; css: string; title?: string }[];
  value: string;
  onChange: (id: string) => void;
}) {
  return (
    <div class="palette-chips" role="group" aria-label={t('space.palette_aria')}>
      <For each={props.chips}>
        {(chip) => (
          <button
            type="button"
            class="chip"
            style={{ background: chip.css }}
            title={chip.title ?? chip.id}
            aria-label={chip.title ?? chip.id}
            aria-pressed={chip.id === props.value ? 'true' : 'false'}
            onClick={() => props.onChange(chip.id)}
          />
        )}
      </For>
    </div>
  );
}

export function Progress(props: { value: number; label?: string }) {
  const pct = () => Math.round(percentOf(props.value, 0, 100));
  return (
    <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct()} aria-label={props.label}>
      <div class="progress-fill" style={{ width: `${pct()}%` }} />
      <span class="progress-label">{pct()}%</span>
    </div>
  );
}
