#!/usr/bin/env bash
# The settings popup on a desktop that sets HiDPI through the font DPI
# (Xft.dpi 192 in the X resources, as Xfce, LXDE and i3 users do), alone and
# with GDK_SCALE=2 (in a desktop session of its own, test-hook builds only:
# the page reports through a script of the test's own). The page is laid out
# at the window's size, never in a viewport below the popup's 680x540 minimum.
# Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: popup_font_dpi_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-popup-dpi-XXXXXX)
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
  [ -f "$LOG" ] && { echo "----- $LOG (last 30 lines)"; tail -n 30 "$LOG"; }
  exit 1
}

SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
printf 'Xft.dpi: 192\n' | xrdb -nocpp -merge || fail "xrdb could not set Xft.dpi"
xrdb -query | grep -q 'Xft.dpi:[[:space:]]*192' || fail "Xft.dpi is not in the X resources"

# The page reports its viewport by trying to leave for an address that
# names it: the shell refuses the navigation and logs it.
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  const report = () => setTimeout(() => {
    location.href = 'http://127.0.0.1:45999/viewport_' + innerWidth + 'x' + innerHeight;
  }, 300);
  if (document.readyState === 'complete') report(); else addEventListener('load', report);
}"

for scale in 1 2; do
  export CALYVANE_DATA_DIR="$DATA/scale$scale"
  mkdir -p "$CALYVANE_DATA_DIR"
  LOG="$DATA/scale$scale.log"
  if [ "$scale" = 1 ]; then unset GDK_SCALE; else export GDK_SCALE=$scale; fi
  "$BIN" >"$LOG" 2>&1 &
  APP=$!
  PIDS+=("$APP")
  wait_for "$LOG" "👋 First run — opening the settings window once" 60 || fail "no first-run popup (GDK_SCALE=$scale)"
  wait_match "$LOG" "navigation refused window=settings uri=http://127.0.0.1:45999/viewport_[0-9]+x[0-9]+" 60 ||
    fail "the popup's page did not report its viewport (GDK_SCALE=$scale)"
  VIEWPORT=$(grep -oE "45999/viewport_[0-9]+x[0-9]+" "$LOG" | head -n 1 | sed 's/.*viewport_//')
  W=${VIEWPORT%x*}
  H=${VIEWPORT#*x}
  [ "$W" -ge 680 ] && [ "$H" -ge 540 ] ||
    fail "at Xft.dpi 192 (GDK_SCALE=$scale) the popup's page is laid out in ${VIEWPORT}, below 680x540"
  kill -TERM "$APP"
  wait_exit "$APP" 30 || fail "SIGTERM did not end the application (GDK_SCALE=$scale)"
done
echo "popup font DPI end-to-end: ok"
