#!/usr/bin/env bash
# The settings popup's X window destroyed by another program (in a desktop
# session of its own), six times in a row: each time the application lives
# on, and the next launch hands over to it and shows the popup again, in a
# window made anew. The toolkit's drawing still queued for a destroyed
# window fails with errors of resources that went with it; none may end the
# application. Every other round the application is stopped (SIGSTOP) from
# before the window goes until the launch has handed over, as a busy
# machine may hold it: it then hears of the launch and of the window's end
# at once, and must still show the popup anew.
# Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: popup_destroyed_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-popup-destroyed-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER CALYVANE_TEST_PAGE_SCRIPT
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

# alive PID: the process runs (a process that ended but was not yet waited
# for does not count).
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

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

"$BIN" >"$DATA/run.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/run.log" "👋 First run — opening the settings window once" 60 || fail "no first-run popup"
WIN=$(popup_window 30) || fail "the first-run popup is not on screen"

ROUNDS=6
for ((round = 1; round <= ROUNDS; round++)); do
  held=$((round % 2 == 0))
  [ "$held" = 1 ] && kill -STOP "$APP"
  # Another client destroys the window (XDestroyWindow), as a misbehaving
  # desktop tool may; the window manager is not asked.
  xdotool windowclose "$WIN" 2>/dev/null || fail "round $round: xdotool could not destroy the popup's window"
  for ((i = 0; i < 100; i++)); do
    xwininfo -id "$WIN" >/dev/null 2>&1 || break
    sleep 0.1
  done
  xwininfo -id "$WIN" >/dev/null 2>&1 && fail "round $round: the popup's window was not destroyed"

  # A launch hands over to the running application (a launch that found
  # none would stay as a new first instance) and the popup is back.
  "$BIN" >"$DATA/launch-$round.log" 2>&1 &
  LAUNCH=$!
  PIDS+=("$LAUNCH")
  wait_exit "$LAUNCH" 30 || fail "round $round: the launch did not hand over (the first instance is gone)"
  [ "$EXIT_CODE" = 0 ] || fail "round $round: the launch ended with $EXIT_CODE"
  [ "$held" = 1 ] && kill -CONT "$APP"
  alive "$APP" || fail "round $round: the application ended after its popup's window was destroyed"
  AGAIN=$(popup_window 30) || fail "round $round: the popup did not come back on the launch"
  [ "$AGAIN" != "$WIN" ] || fail "round $round: the popup came back in the destroyed window"
  alive "$APP" || fail "round $round: the application ended while showing its popup again"
  WIN=$AGAIN
done

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
echo "popup destroyed end-to-end: ok"
