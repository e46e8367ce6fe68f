// A windowed grid for thousands of fixed-height cards: only the visible rows
// plus a few above and below are in the document; the grid itself has the
// full height, so the scroll bar is true.
import { type JSX, For, createEffect, createMemo, createSignal, on, onCleanup, onMount } from 'solid-js';

export type GridGeometry = { columns: number; pitch: number; rows: number; height: number };

export function gridGeometry(width: number, count: number, minColumn: number, rowHeight: number, gap: number): GridGeometry {
  const columns = Math.max(1, Math.floor((width + gap) / (minColumn + gap)));
  const pitch = rowHeight + gap;
  const rows = Math.ceil(count / columns);
  return { columns, pitch, rows, height: Math.max(0, rows * pitch - gap) };
}

/** First and last (exclusive) row to render for a scroll offset. */
export function visibleRows(top: number, viewHeight: number, pitch: number, rows: number, overscan: number) {
  const first = Math.max(0, Math.floor(top / pitch) - overscan);
  const last = Math.min(rows, Math.max(first, Math.ceil((top + viewHeight) / pitch) + overscan));
  return { first, last };
}

function scrollsVertically(el: HTMLElement): boolean {
  const overflow = getComputedStyle(el).overflowY;
  return (overflow === 'auto' || overflow === 'scroll') && el.scrollHeight > el.clientHeight;
}

export type VirtualGridProps<T> = {
  items: readonly T[];
  minColumnWidth: number;
  rowHeight: number;
  gap?: number;
  overscan?: number;
  children: (item: T, index: number) => JSX.Element;
};

export function VirtualGrid<T>(props: VirtualGridProps<T>) {
  let host!: HTMLDivElement;
  const gap = () => props.gap ?? 14;
  const overscan = () => props.overscan ?? 2;
  const [width, setWidth] = createSignal(0);
  const [range, setRange] = createSignal({ start: 0, end: 30, offset: 0 });
  const geometry = createMemo(() => gridGeometry(width(), props.items.length, props.minColumnWidth, props.rowHeight, gap()));

  let scroller: HTMLElement | null = null;
  let listening: HTMLElement | Window | null = null;

  const resolveScroller = (): HTMLElement | null => {
    if (scroller && scroller.isConnected && scrollsVertically(scroller)) return scroller;
    scroller = null;
    for (let el = host.parentElement; el; el = el.parentElement) {
      if (scrollsVertically(el)) {
        scroller = el;
        break;
      }
    }
    return scroller;
  };

  const listenOn = (target: HTMLElement | Window) => {
    if (listening === target) return;
    if (listening) {
      listening.removeEventListener('scroll', recompute);
      listening.removeEventListener('scrollend', recompute);
    }
    listening = target;
    target.addEventListener('scroll', recompute, { passive: true });
    target.addEventListener('scrollend', recompute);
  };

  function recompute() {
    if (!host) return;
    const g = geometry();
    const ancestor = resolveScroller();
    listenOn(ancestor ?? window);
    const hostTop = host.getBoundingClientRect().top;
    let top: number;
    let viewHeight: number;
    if (ancestor) {
      const box = ancestor.getBoundingClientRect();
      top = box.top + ancestor.clientTop - hostTop;
      viewHeight = ancestor.clientHeight;
    } else {
      top = -hostTop;
      viewHeight = window.innerHeight;
    }
    const { first, last } = visibleRows(Math.max(0, top), viewHeight, g.pitch, g.rows, overscan());
    const next = { start: first * g.columns, end: Math.min(props.items.length, last * g.columns), offset: first * g.pitch };
    const cur = range();
    if (cur.start !== next.start || cur.end !== next.end || cur.offset !== next.offset) setRange(next);
  }

  onMount(() => {
    setWidth(host.clientWidth);
    const observer = new ResizeObserver(() => setWidth(host.clientWidth));
    observer.observe(host);
    window.addEventListener('resize', recompute);
    recompute();
    onCleanup(() => {
      observer.disconnect();
      window.removeEventListener('resize', recompute);
      if (listening) {
        listening.removeEventListener('scroll', recompute);
        listening.removeEventListener('scrollend', recompute);
      }
    });
  });

  createEffect(on([() => props.items.length, () => geometry().columns, width], () => queueMicrotask(recompute), { defer: true }));

  const shown = createMemo(() => props.items.slice(range().start, range().end));

  return (
    <div ref={host} class="vgrid" style={{ height: `${geometry().height}px` }}>
      <div
        class="vgrid-window"
        style={{
          transform: `translateY(${range().offset}px)`,
          'grid-template-columns': `repeat(${geometry().columns}, minmax(0, 1fr))`,
          'grid-auto-rows': `${props.rowHeight}px`,
          gap: `${gap()}px`,
        }}
      >
        <For each={shown()}>{(item, i) => props.children(item, range().start + i())}</For>
      </div>
    </div>
  );
}

/**
 * Endless paging: the returned ref watches an element and runs `load` when it
 * comes within 600 px of the visible area while `when` holds.
 */
export function autoLoadRef(when: () => boolean, load: () => void): (el: HTMLElement) => void {
  return (el: HTMLElement) => {
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && when()) load();
      },
      { rootMargin: '600px' },
    );
    observer.observe(el);
    onCleanup(() => observer.disconnect());
  };
}
