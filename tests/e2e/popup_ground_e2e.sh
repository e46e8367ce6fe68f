#!/usr/bin/env bash
# The settings popup before its page has painted (in a desktop session of
# its own, test-hook builds only): the page is held busy for good by a
# script of the test's own, and the window shown meanwhile wears the page's
# dark ground, not the toolkit theme's light grey.
set -u
BIN=${1:?usage: popup_ground_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-popup-ground-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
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
  [ -f "$DATA/app.log" ] && { echo "----- app.log (last 30 lines)"; tail -n 30 "$DATA/app.log"; }
  exit 1
}

SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# The settings page never gets to paint: a script run before anything of it
# is parsed never returns (the web process may be warm already, and a page
# held only once its document is read may have painted by then).
export CALYVANE_TEST_PAGE_SCRIPT_AT_START="if (location.pathname === '/settings2.html') { for (;;) {} }"
"$BIN" >"$DATA/app.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/app.log" "👋 First run — opening the settings window once" 60 || fail "no first-run popup"
WIN=
for ((i = 0; i < 200; i++)); do
  WIN=$(xdotool search --onlyvisible --name '^Calyvane - Настройки$' 2>/dev/null | head -n 1)
  [ -n "$WIN" ] && break
  sleep 0.1
done
[ -n "$WIN" ] || fail "the popup is not on screen"
sleep 1  # the window has drawn its own ground by now; the page never will

# The colour at the middle of the popup, as the screen shows it.
eval "$(xdotool getwindowgeometry --shell "$WIN")"
COLOUR=$(import -window root -crop "1x1+$((X + WIDTH / 2))+$((Y + HEIGHT / 2))" txt:- 2>/dev/null |
  grep -o 'srgb([0-9,]*)' | head -n 1)
[ "$COLOUR" = "srgb(11,18,32)" ] ||
  fail "the popup shows ${COLOUR:-nothing} before its page paints, not the page's ground srgb(11,18,32)"
echo "popup ground end-to-end: ok"
