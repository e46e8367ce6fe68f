#!/usr/bin/env bash
# calyvane-cli beside the real application on one data folder (in a desktop
# session of its own, tests/e2e/session.sh). While the application runs, the
# tool changes nothing: its command is refused with exit status 2 and the
# reason, never answered as saved and then written over by the application's
# next save. The application's own saves go on; once it has ended the tool
# works again and finds what the application saved. Every wait is bounded.
set -u
BIN=${1:?usage: cli_while_running_e2e.sh path/to/calyvane path/to/calyvane-cli}
CLI=${2:?usage: cli_while_running_e2e.sh path/to/calyvane path/to/calyvane-cli}
DATA=$(mktemp -d /tmp/calyvane-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
APP=

cleanup() {
  [ -n "$APP" ] && kill -9 "$APP" 2>/dev/null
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

"$BIN" >"$DATA/app.log" 2>&1 &
APP=$!
wait_for "$DATA/app.log" "📡 Starting event loop..." 60 || fail "the application never reached its event loop"

# The settings page's flow: a setting from the command line while the
# application runs.
"$CLI" invoke set_setting '{"key":"theme","value":"light"}' >"$DATA/cli.out" 2>"$DATA/cli.err"
code=$?
[ "$code" = 2 ] || fail "set_setting from the command line answered $code ($(cat "$DATA/cli.out")) while the application runs"
grep -qF "Calyvane is running on the data folder" "$DATA/cli.err" || fail "no reason given: $(cat "$DATA/cli.err")"
[ -s "$DATA/cli.out" ] && fail "the refused call printed an answer: $(cat "$DATA/cli.out")"
# A reading command is refused alike (the whole tool stays off the folder).
"$CLI" invoke get_all_local_videos >/dev/null 2>&1
code=$?
[ "$code" = 2 ] || fail "get_all_local_videos answered $code while the application runs"

kill -TERM "$APP"
wait_exit "$APP" 60 || fail "the application did not end on SIGTERM"
APP=

# Now the tool has the folder: its change is kept and read back.
out=$("$CLI" invoke set_setting '{"key":"theme","value":"light"}' 2>"$DATA/cli.err") ||
  fail "set_setting failed after the application ended: $(cat "$DATA/cli.err")"
[ "$out" = null ] || fail "set_setting answered $out"
out=$("$CLI" invoke get_setting '{"key":"theme"}' 2>/dev/null)
[ "$out" = '"light"' ] || fail "the setting read back as $out"
# And the application starts again after it, with the setting there.
"$BIN" >"$DATA/app2.log" 2>&1 &
APP=$!
wait_for "$DATA/app2.log" "📡 Starting event loop..." 60 || fail "the second start never reached its event loop"
kill -TERM "$APP"
wait_exit "$APP" 60 || fail "the second start did not end on SIGTERM"
APP=
grep -q '"theme": "light"' "$DATA/appdata/calyvane-settings.json" || fail "the tool's setting is gone after the application ran"
echo "PASS"
