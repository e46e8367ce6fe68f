#!/usr/bin/env bash
# A session bus and a system bus that accept connections and never answer,
# as a hung bus daemon does: the application still reaches its event loop
# (nothing on the main thread waits for a bus), opens its first-run popup
# without a tray icon, and SIGTERM still ends it.
set -u
BIN=${1:?usage: stalled_bus_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-stalled-bus-XXXXXX)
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
  [ -f "$DATA/app.log" ] && { echo "----- app.log (last 40 lines)"; tail -n 40 "$DATA/app.log"; }
  exit 1
}

SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# The stalled bus: every connection is taken and held, unanswered.
SOCK="$DATA/stalled-bus"
node -e 'const held = []; require("net").createServer((c) => held.push(c)).listen(process.argv[1], () => console.log("LISTENING"))' \
  "$SOCK" >"$DATA/bus.out" 2>&1 &
PIDS+=($!)
wait_for "$DATA/bus.out" LISTENING 20 || fail "the stalled bus did not listen"

DBUS_SESSION_BUS_ADDRESS="unix:path=$SOCK" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$SOCK" "$BIN" >"$DATA/app.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/app.log" "📡 Starting event loop..." 90 || fail "the start waited for the bus"
wait_for "$DATA/app.log" "👋 First run — opening the settings window once" 10 || fail "no first-run popup"
grep -qF "this run goes without it" "$DATA/app.log" || fail "the silent buses were not noticed"
kill -TERM "$APP"
wait_exit "$APP" 60 || fail "SIGTERM did not end the application"
grep -qF "👋 === Calyvane Shutdown Complete ===" "$DATA/app.log" || fail "SIGTERM did not run the graceful exit"
echo "stalled bus end-to-end: ok (exit code $EXIT_CODE)"
