// A stand-in for the wallpaper host: records every message the page posts and,
// like the real host, pushes the settings text on each of the 15 ticks after
// every "__calyvane:booting" (the host ticks every 300 ms; the tests tick
// faster, the page does not depend on the pace). It survives reloads.

const INIT = ({ shape }) => {
  const send = (m) => window.__hostRecv(String(m), Date.now());
  if (shape === 'webkit') {
    window.webkit = { messageHandlers: { calyvane: { postMessage: send } } };
    window.__hostPush = (t) => window.__calyvaneReceive && window.__calyvaneReceive(t);
  } else {
    const listeners = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage: send,
      addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
    };
    window.__hostPush = (t) => listeners.forEach((fn) => fn({ data: t }));
  }
};

export async function openWithFakeHost(context, url, { settings = null, shape = 'webview', viewport = null, tick = 120, init = null } = {}) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  // A test's own script, run in the page before any of the page's (for example a browser without some feature).
  if (init) await page.addInitScript(init);
  const host = {
    page,
    messages: [],
    settings,
    pushes: 0,
    /** Messages of one kind (by prefix). */
    of(prefix) {
      return this.messages.filter((m) => m.msg.startsWith(prefix));
    },
    logs() {
      return this.of('__calyvane:log:').map((m) => m.msg.slice('__calyvane:log:'.length));
    },
    async push(text) {
      await page.evaluate((t) => window.__hostPush && window.__hostPush(t), text).catch(() => {});
    },
    /** Pushes the current settings n times, one per tick, as the host does after a boot. */
    async burst(n = 15) {
      for (let i = 0; i < n; i++) {
        if (this.settings) {
          this.pushes++;
          await this.push(JSON.stringify(this.settings));
        }
        await new Promise((r) => setTimeout(r, tick));
      }
    },
    bursts: [],
    /** Every address the page asked for. */
    requests: [],
  };
  page.on('request', (r) => host.requests.push(r.url()));
  // t is the page's own clock at the moment of posting.
  await page.exposeBinding('__hostRecv', (_src, msg, t) => {
    host.messages.push({ t, msg });
    if (msg === '__calyvane:booting') host.bursts.push(host.burst());
  });
  await page.addInitScript(INIT, { shape });
  // Start from an empty local storage of the page's origin (pages of one test
  // file share a browser profile).
  const blank = new URL('/__calyvane_blank__', url).toString();
  await page.route(blank, (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><title>blank</title>' }));
  await page.goto(blank);
  await page.evaluate(() => localStorage.clear());
  await page.unroute(blank);
  // The first load transforms the whole engine on the dev server, and on two
  // cores a page loads beside others that draw on software GL: slow on a busy
  // machine.
  await page.goto(url, { timeout: 240000 });
  return host;
}

export async function waitFor(pred, ms, step = 100) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await pred()) return true;
    await new Promise((r) => setTimeout(r, step));
  }
  return false;
}
