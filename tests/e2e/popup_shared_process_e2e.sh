#!/usr/bin/env bash
# The application's windows share one web process (in a desktop session of
# its own, test-hook builds only): with the hidden main window's page and
# the settings popup's page both loaded, the application has started one web
# process of its own, not one per window; the popup still shows, its page's
# calls are answered under its own window's label, and once closed the next
# launch shows it again in the same window.
# Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: popup_shared_process_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-popup-shared-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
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
  for f in "$DATA"/*.log; do
    [ -f "$f" ] || continue
    echo "----- $f (last 30 lines)"
    tail -n 30 "$f"
  done
  exit 1
}

SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# Each page reports that it runs by trying to leave for an address that
# names it: the shell refuses the navigation and logs it with the window's
# label. The popup's page closes its window once, a moment after it was
# first shown, through the application's own command.
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/index.html') location.href = 'http://127.0.0.1:45999/probe_main_page';
if (location.pathname === '/settings2.html') {
  location.href = 'http://127.0.0.1:45999/probe_settings_page';
  let closed = false;
  const closeOnce = () => {
    if (closed || document.visibilityState !== 'visible') return;
    closed = true;
    setTimeout(() => window.__CALYVANE_IPC__.post(JSON.stringify(
      { kind: 'invoke', id: 900001, cmd: 'settings_window_close', args: {} })), 1500);
  };
  document.addEventListener('visibilitychange', closeOnce);
  closeOnce();
}"

# popup_window SECONDS: the id of the mapped window titled exactly
# "Calyvane - Настройки", once there is one.
popup_window() {
  local i w
  for ((i = 0; i < $1 * 10; i++)); do
    w=$(xdotool search --onlyvisible --name '^Calyvane - Настройки$' 2>/dev/null | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# web_processes PID: the web-content processes the process started itself.
web_processes() {
  local p
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    grep -q '^WebKitWebProces' /proc/"$p"/comm 2>/dev/null && echo "$p"
  done
}

"$BIN" >"$DATA/run.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/run.log" "👋 First run — opening the settings window once" 60 || fail "no first-run popup"
WIN=$(popup_window 30) || fail "the first-run popup is not on screen"
wait_match "$DATA/run.log" "navigation refused.*window=main.*probe_main_page" 60 ||
  fail "the main window's page never ran"
wait_match "$DATA/run.log" "navigation refused.*window=settings.*probe_settings_page" 60 ||
  fail "the popup's page never ran"
wait_match "$DATA/run.log" "IPC call answered.*window=settings.*ok=true" 60 ||
  fail "no call of the popup's page was answered"

WEB=$(web_processes "$APP" | wc -l)
[ "$WEB" = 1 ] || fail "the application runs $WEB web processes of its own for its two windows, not one"

# Closed by its page, the popup hides; the next launch hands over and shows
# it again, in the same window.
wait_match "$DATA/run.log" "IPC call answered.*command=settings_window_close.*ok=true" 30 ||
  fail "the popup's close was not answered"
for ((i = 0; i < 100; i++)); do
  xdotool search --onlyvisible --name '^Calyvane - Настройки$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Calyvane - Настройки$' >/dev/null 2>&1 && fail "the popup did not hide"
"$BIN" >"$DATA/second.log" 2>&1 &
SECOND=$!
PIDS+=("$SECOND")
wait_exit "$SECOND" 30 || fail "the second launch did not hand over"
[ "$EXIT_CODE" = 0 ] || fail "the second launch ended with $EXIT_CODE"
AGAIN=$(popup_window 30) || fail "the popup did not show again on the next launch"
[ "$AGAIN" = "$WIN" ] || fail "the popup came back in another window"
WEB=$(web_processes "$APP" | wc -l)
[ "$WEB" = 1 ] || fail "after showing the popup again the application runs $WEB web processes of its own"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
echo "popup shared process end-to-end: ok"
