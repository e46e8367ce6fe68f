#!/usr/bin/env bash
# scripts/run as a user meets it, without a display: it starts its own Xvfb
# and the application. Ctrl+C (SIGINT to the whole foreground process group,
# as a terminal sends it) and SIGTERM to the script both end the
# application cleanly: status 0, the clean-shutdown record in the log and
# the session file, and the Xvfb gone afterwards. A display that goes away
# under the application is logged before it exits.
# Runs a prebuilt binary (no setup, no build); every wait is bounded.
set -u
BIN=${1:?usage: run_script_e2e.sh path/to/calyvane}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d /tmp/calyvane-run-e2e-XXXXXX)
# scripts/run starts what the folder holds; a folder of its own keeps it
# from reading the test build's cache.
mkdir -p "$WORK/bin"
ln -s "$(realpath "$BIN")" "$WORK/bin/calyvane"
export CALYVANE_RUN_NO_BUILD=1
export CALYVANE_RUN_BUILD_DIR="$WORK/bin"
export CALYVANE_DATA_DIR="$WORK/data"
export CALYVANE_LOG_COLOR=0
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS CALYVANE_LEGACY_WALLPAPER
RUN=""

cleanup() {
  [ -n "$RUN" ] && kill -KILL -- "-$RUN" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.log; do
    [ -f "$f" ] || continue
    echo "----- $f (last 40 lines)"
    tail -n 40 "$f"
  done
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"


# start NAME: scripts/run in a session of its own, like a terminal's
# foreground job; sets RUN (its pid, also its process group) and DISPLAY_N.
start() {
  setsid "$SRC/scripts/run" >"$WORK/$1.log" 2>&1 </dev/null &
  RUN=$!
  wait_for "$WORK/$1.log" "📡 Starting event loop..." 90 || fail "$1: the application never reached its event loop"
  DISPLAY_N=$(sed -n 's/^run: no display found, starting Calyvane under Xvfb on :\([0-9]*\)$/\1/p' "$WORK/$1.log")
  [ -n "$DISPLAY_N" ] || fail "$1: scripts/run did not start its own Xvfb"
  XVFB_PID=$(pgrep -P "$RUN" -x Xvfb | head -n 1)
  [ -n "$XVFB_PID" ] || fail "$1: no Xvfb under scripts/run"
}


# web_helpers_hold: each of the web engine's helpers in the terminal's
# process group has Ctrl+C and hang-up blocked, so that a Ctrl+C cannot end
# one while it starts (the engine then aborts the application).
web_helpers_hold() {
  local pids="" pid i
  for ((i = 0; i < 300; i++)); do
    pids=$(pgrep -g "$RUN" -f 'WebKit(Web|Network)Process' || true)
    [ -n "$pids" ] && break
    sleep 0.1
  done
  [ -n "$pids" ] || fail "no web process in the terminal's process group"
  for pid in $pids; do
    local blocked
    blocked=$(awk '/^SigBlk:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || continue
    [ -n "$blocked" ] || continue
    (((16#$blocked & 3) == 3)) || fail "web helper $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-60)) takes Ctrl+C: SigBlk $blocked"
  done
}

for how in ctrl-c sigterm; do
  start "$how"
  if [ "$how" = ctrl-c ]; then
    web_helpers_hold
    kill -INT -- "-$RUN"
  else
    kill -TERM "$RUN"
  fi
  wait_exit "$RUN" 60 || fail "$how did not end scripts/run"
  RUN=""
  [ "$EXIT_CODE" = 0 ] || fail "$how: scripts/run exited with $EXIT_CODE"
  for line in "SESSION: mark_clean_shutdown() called" \
    "SESSION: before update: clean_shutdown=false, previous=" \
    "SESSION: calling store.save()..." \
    "SESSION: mark_clean_shutdown() SUCCESS - clean_shutdown=true saved"; do
    grep -qF -- "$line" "$WORK/$how.log" || fail "$how: '$line' not logged"
  done
  [ "$(settings_field session.cleanShutdown)" = true ] || fail "$how: session.cleanShutdown is not true"
  ! grep -qF "lost the connection to the display" "$WORK/$how.log" || fail "$how: the display went first"
  for ((i = 0; i < 50; i++)); do kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$XVFB_PID" 2>/dev/null || fail "$how: the Xvfb on :$DISPLAY_N outlived scripts/run"
done

# The display goes away under a running application: it says so and ends
# with status 1, and the session stays marked as not cleanly ended.
start display-lost
kill -TERM "$XVFB_PID"
wait_exit "$RUN" 60 || fail "the application outlived its display"
RUN=""
[ "$EXIT_CODE" = 1 ] || fail "exit code $EXIT_CODE after the display went away"
grep -qF "lost the connection to the display; exiting" "$WORK/display-lost.log" || fail "the loss of the display was not logged"
[ "$(settings_field session.cleanShutdown)" = false ] || fail "a lost display was recorded as a clean shutdown"
echo "run_script_e2e: all passed"
