// A minimal document for code that expects one, inside the tile worker. It
// must run before any other module body of the worker, so it is the worker
// entry's first import. In a page that has a document it does nothing.
const g = globalThis as unknown as Record<string, unknown>;

if (typeof g.document === 'undefined') {
  const noop = () => {};
  const makeCanvas = () => {
    const c = new OffscreenCanvas(1, 1) as OffscreenCanvas & Record<string, unknown>;
    c.addEventListener = noop as never;
    c.removeEventListener = noop as never;
    c.style = {};
    c.getBoundingClientRect = () => ({ left: 0, top: 0, width: c.width, height: c.height });
    return c;
  };
  g.document = {
    createElement: (tag: string) => (String(tag).toLowerCase() === 'canvas' ? makeCanvas() : { style: {} }),
    body: { appendChild: noop, removeChild: noop },
    documentElement: { style: {} },
    addEventListener: noop,
    removeEventListener: noop,
  };
  g.window = globalThis;
  if (typeof g.devicePixelRatio !== 'number') g.devicePixelRatio = 1;
}

export {};
