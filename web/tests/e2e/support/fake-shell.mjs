// A stand-in for the native shell, injected into a page before its own
// scripts run (Playwright init script). It speaks the page side of the wire
// (src/shell-api/transport.ts): records every call, answers commands from a
// table, keeps event listeners and lets the test emit events.
//
//   await context.addInitScript(fakeShellScript({ get_setting: { ok: true, value: 'en' } }));
//   await page.evaluate(() => window.__fakeShell.calls)
//   await page.evaluate(() => window.__fakeShell.emit('calyvane:language-changed', 'zh-CN'))
//
// A reply entry is {ok: true, value} or {ok: false, error}, with an optional
// `hold: true` that keeps the answer back until the test calls
// `__fakeShell.release(cmd)` (to emit events while a call runs); a function entry
// `(args) => reply` is not possible across the page boundary, so per-key
// answers of get_setting go in `settings` instead.
export function fakeShellScript(replies = {}, settings = {}) {
  return `(() => {
    const replies = ${JSON.stringify(replies)};
    const settings = ${JSON.stringify(settings)};
    const listeners = new Map(); // handler id -> event name
    const held = []; // [cmd, message] answers kept back
    const shell = {
      calls: [],
      release(cmd) {
        for (let i = held.length - 1; i >= 0; i--) {
          if (held[i][0] === cmd) deliver(held.splice(i, 1)[0][1]);
        }
      },
      heldCount(cmd) {
        return held.filter((h) => h[0] === cmd).length;
      },
      settings,
      emit(event, payload) {
        for (const [handler, name] of listeners) {
          if (name === event) deliver({ kind: 'event', handler, event, payload });
        }
      },
      listenerCount(event) {
        let n = 0;
        for (const name of listeners.values()) if (name === event) n++;
        return n;
      },
    };
    function deliver(message) {
      setTimeout(() => window.__calyvane_ipc_receive && window.__calyvane_ipc_receive(JSON.stringify(message)), 0);
    }
    function answer(cmd, args) {
      if (cmd === 'plugin:event|listen') { listeners.set(args.handler, args.event); return { ok: true, value: args.handler }; }
      if (cmd === 'plugin:event|unlisten') { listeners.delete(args.eventId); return { ok: true, value: null }; }
      if (cmd === 'plugin:event|emit') { shell.emit(args.event, args.payload); return { ok: true, value: null }; }
      if (cmd === 'get_setting' && Object.prototype.hasOwnProperty.call(settings, args.key)) {
        return { ok: true, value: settings[args.key] };
      }
      if (cmd === 'set_setting' && !replies.set_setting) { settings[args.key] = args.value; return { ok: true, value: null }; }
      return replies[cmd] || { ok: true, value: null };
    }
    window.__fakeShell = shell;
    window.__CALYVANE_IPC__ = {
      post(text) {
        const message = JSON.parse(text);
        shell.calls.push({ cmd: message.cmd, args: message.args });
        const { hold, ...reply } = answer(message.cmd, message.args || {});
        const out = { kind: 'reply', id: message.id, ...reply };
        if (hold) held.push([message.cmd, out]);
        else deliver(out);
      },
    };
  })();`;
}
