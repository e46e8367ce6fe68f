#!/usr/bin/env bash
# The settings popup's Logs panel against the real application on a virtual
# display (run by CTest under xvfb-run, test-hook builds only): the page is
# driven by a script of the test's own, and the panel shows the
# application's own log entries. Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: popup_panels_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-panels-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=${PANELS_E2E_LOG:-info}
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "----- page calls (last 30)"
  grep -E "IPC call|refused|SHELL" "$DATA/run.log" | tail -n 30
  echo "----- run.log (last 40 lines)"
  tail -n 40 "$DATA/run.log"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

# The page reports by trying to leave for an address that names the finding:
# the shell refuses the navigation and logs it (at warn level, whatever the
# recording level), and the page stays.
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  const report = (name) => { location.href = 'http://127.0.0.1:45999/' + name; };
  const until = (fn, ms) => new Promise((done, reject) => {
    const end = Date.now() + ms;
    const tick = () => { let v; try { v = fn(); } catch (e) { v = null; }
      if (v) done(v); else if (Date.now() > end) reject(new Error('timeout')); else setTimeout(tick, 100); };
    tick();
  });
  const rows = () => [...document.querySelectorAll('.log-row')];
  const hasRow = (pred) => rows().some(pred);
  let step = 0;
  (async () => {
    step++;
    await until(() => document.querySelector('[data-mode=\"logs\"]'), 30000);
    document.querySelector('[data-mode=\"logs\"]').click();
    step++;
    await until(() => hasRow((r) => r.dataset.level === 'INFO'), 20000);
    report('probe_logs_native_ok');
  })().catch((e) => { report('probe_failed_step' + step + '_' + String(e && e.message).replace(/[^a-z]/gi, '_') + '_rows_' + rows().length + '_' + (rows()[0] ? rows()[0].dataset.level : 'none') + '_' + document.querySelectorAll('main .panel').length); });
}"

"$BIN" >"$DATA/run.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/run.log" "📡 Starting event loop..." 60 || fail "the application never reached the event loop"
wait_for "$DATA/run.log" "uri=http://127.0.0.1:45999/probe_logs_native_ok" 60 ||
  fail "the Logs panel did not show the application's own entries"
grep -qF "probe_failed" "$DATA/run.log" && fail "the page script failed"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
echo "popup panels end-to-end: ok"
