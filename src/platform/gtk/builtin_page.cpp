/*
 * Holds a small placeholder page as constants and finds its parts by path. The HTML pulls in the
 * stylesheet and the script, and the script sends one request to the native side and shows the
 * answer in the status line. All parts go out with the same content security policy.
 */
#include "platform/gtk/builtin_page.hpp"

namespace calyvane::shell {

namespace {

// 'self' without 'unsafe-inline' blocks inline scripts and styles, so both must stay separate
// files.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:";

constexpr std::string_view kHtml = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Calyvane</title>
<link rel="stylesheet" href="/builtin.css">
<script src="/builtin.js" defer></script>
</head>
<body>
<main>
<h1>Calyvane</h1>
<p id="status">Connecting to the application…</p>
</main>
</body>
</html>
)HTML";

constexpr std::string_view kCss = R"CSS(html, body { margin: 0; height: 100%; }
body { background: linear-gradient(160deg, #101a3a, #3a1850); color: #f0f0ff; font: 16px sans-serif; }
main { padding: 48px; }
h1 { font-size: 40px; margin: 0 0 16px; }
#status { font-size: 14px; opacity: 0.85; word-break: break-all; }
)CSS";

// Replies are matched to calls by id, and an entry is removed before its promise resolves, so a
// second reply with the same id is ignored. Without a port the call resolves at once, and the page
// shows "Shell answered: no shell".
constexpr std::string_view kScript = R"JS((function () {
  const status = document.getElementById('status');
  const pending = new Map();
  let nextId = 1;
  window.__calyvane_ipc_receive = function (raw) {
    let message;
    try { message = typeof raw === 'string' ? JSON.parse(raw) : raw; } catch (e) { return; }
    if (!message || message.kind !== 'reply') return;
    const done = pending.get(message.id);
    if (!done) return;
    pending.delete(message.id);
    done(message);
  };
  function invoke(cmd, args) {
    const port = window.__CALYVANE_IPC__;
    if (!port) return Promise.resolve({ ok: false, error: 'no shell' });
    const id = nextId++;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      port.post(JSON.stringify({ kind: 'invoke', id: id, cmd: cmd, args: args || {} }));
    });
  }
  invoke('get_settings_path').then(function (reply) {
    status.textContent = reply.ok ? 'Settings file: ' + reply.value : 'Shell answered: ' + reply.error;
  });
})();
)JS";

}  // namespace

std::optional<PageFile> builtin_page_file(std::string_view path) {
  // Paths are compared whole, so one with a query string finds nothing.
  if (path == "/" || path == "/index.html" || path == "/settings2.html" || path == "/wallpaper.html") {
    return PageFile{"text/html", std::string(kHtml), std::string(kPolicy)};
  }
  if (path == "/builtin.js") return PageFile{"text/javascript", std::string(kScript), std::string(kPolicy)};
  if (path == "/builtin.css") return PageFile{"text/css", std::string(kCss), std::string(kPolicy)};
  return std::nullopt;
}

}  // namespace calyvane::shell
