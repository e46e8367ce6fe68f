#!/usr/bin/env bash
# calyvane-cli beside the real application on one data folder (in a desktop
# session of its own, tests/e2e/session.sh, with the tests' notification
# server showing what the application tells the user). While the
# application runs, the tool changes nothing: its command is refused with
# exit status 2 and the reason, never answered as saved and then written
# over by the application's next save. The application's own saves go on;
# once it has ended the tool works again and finds what the application
# saved. A tool still running when the application starts keeps it waiting
# a bounded time only: new tools are refused meanwhile, a second launch
# hears what it waits for, and past the bound the user is told which
# process holds the folder. A lock file that cannot be opened makes the tool
# refuse, and the application tells the user. Every wait is bounded.
set -u
USAGE="usage: cli_while_running_e2e.sh path/to/calyvane path/to/calyvane-cli path/to/calyvane_notification_server"
BIN=${1:?$USAGE}
CLI=${2:?$USAGE}
NOTIFIER=${3:?$USAGE}
DATA=$(mktemp -d /tmp/calyvane-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
APP=
NOTIFY=
LIBRARY_HOLDER=
HELD_TOOL=

cleanup() {
  for p in "$APP" "$HELD_TOOL" "$LIBRARY_HOLDER" "$NOTIFY"; do
    [ -n "$p" ] && kill -9 "$p" 2>/dev/null
  done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in app.log notifications.out held-tool.err; do
    [ -f "$DATA/$f" ] && { echo "----- $f (last 40 lines)"; tail -n 40 "$DATA/$f"; }
  done
  exit 1
}

SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

"$NOTIFIER" >"$DATA/notifications.out" 2>&1 &
NOTIFY=$!
wait_for "$DATA/notifications.out" "READY" 20 || fail "the notification server did not take its name"

# holds_lock PID FILE: the process holds a lock on the file (/proc/locks
# names it by device and inode).
holds_lock() {
  local dev ino key
  read -r dev ino < <(stat -L -c '%d %i' "$2" 2>/dev/null) || return 1
  key=$(printf '%02x:%02x:%s' $((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff))) \
    $(((dev & 0xff) | ((dev >> 12) & ~0xff))) "$ino")
  awk -v k="$key" -v p="$1" '$2 != "->" && $6 == k && $5 == p { found = 1 } END { exit !found }' /proc/locks
}

# hold_a_tool: a real tool held inside its turn (HELD_TOOL): it waits for
# the library index's lock, which the test holds (LIBRARY_HOLDER; tools take
# it after the folder's lock). free_the_tool lets it finish.
hold_a_tool() {
  local i
  mkdir -p "$DATA/local"
  rm -f "$DATA/library-holder.out"
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "a"); fcntl.flock(f, fcntl.LOCK_EX); print("HELD", flush=True); time.sleep(600)' \
    "$DATA/local/local_videos_index.json.lock" >"$DATA/library-holder.out" 2>&1 &
  LIBRARY_HOLDER=$!
  wait_for "$DATA/library-holder.out" HELD 20 || fail "the library index's lock was not taken"
  "$CLI" invoke get_setting '{"key":"theme"}' >"$DATA/held-tool.out" 2>"$DATA/held-tool.err" &
  HELD_TOOL=$!
  for ((i = 0; i < 600; i++)); do holds_lock "$HELD_TOOL" "$DATA/appdata/calyvane-cli.lock" && return 0; sleep 0.1; done
  fail "the tool never took its turn on the folder"
}
free_the_tool() {
  kill "$LIBRARY_HOLDER"
  wait "$LIBRARY_HOLDER" 2>/dev/null
  LIBRARY_HOLDER=
  wait_exit "$HELD_TOOL" 60 || fail "the held tool did not finish"
  HELD_TOOL=
  [ "$EXIT_CODE" = 0 ] || fail "the held tool answered $EXIT_CODE: $(cat "$DATA/held-tool.err")"
}

# --- A tool still running when the application starts: it waits (here
# with a bound long enough for what the test does meanwhile).
hold_a_tool
CALYVANE_TEST_TOOL_WAIT_SECONDS=300 "$BIN" >"$DATA/app.log" 2>&1 &
APP=$!
wait_for "$DATA/app.log" "Waiting for calyvane-cli commands on this data folder to finish" 60 ||
  fail "the starting application did not say it waits for the tool"
# A tool started meanwhile is refused rather than let in ahead of it.
timeout 60 "$CLI" invoke set_setting '{"key":"theme","value":"light"}' >"$DATA/cli.out" 2>"$DATA/cli.err"
code=$?
[ "$code" = 2 ] || fail "a tool started while the application waits answered $code ($(cat "$DATA/cli.out" "$DATA/cli.err"))"
grep -qF "Calyvane is starting on the data folder" "$DATA/cli.err" || fail "no reason given: $(cat "$DATA/cli.err")"
# A second launch hears what the start waits for, and the user is told.
timeout 60 "$BIN" >"$DATA/second.log" 2>&1
code=$?
[ "$code" = 0 ] || fail "the second launch ended with $code: $(cat "$DATA/second.log")"
grep -qF "Calyvane is starting and waits for calyvane-cli (process $HELD_TOOL)" "$DATA/second.log" ||
  fail "the second launch was not told what the start waits for: $(cat "$DATA/second.log")"
wait_for "$DATA/notifications.out" "	Calyvane is starting	It waits for calyvane-cli (process $HELD_TOOL)" 30 ||
  fail "no notification that the start waits"
# Once the tool has finished, the application starts.
free_the_tool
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

# --- A tool that keeps holding the folder: past the bound the user is told
# which process holds it, and the application ends rather than write over
# what that tool saves.
hold_a_tool
"$BIN" >"$DATA/app4.log" 2>&1 &
APP=$!
wait_for "$DATA/notifications.out" "	Calyvane cannot start	calyvane-cli (process $HELD_TOOL) is using the data folder $DATA/appdata." 90 ||
  fail "the user was never told which process keeps the application from starting"
wait_exit "$APP" 60 || fail "the application went on waiting past its bound"
APP=
[ "$EXIT_CODE" = 1 ] || fail "the application that could not start ended with $EXIT_CODE"
free_the_tool

# --- A lock file that cannot be opened (here a folder in its place): the
# application runs and tells the user; the tool refuses, naming the file.
rm -f "$DATA/appdata/calyvane-cli.lock"
mkdir "$DATA/appdata/calyvane-cli.lock"
"$BIN" >"$DATA/app3.log" 2>&1 &
APP=$!
wait_for "$DATA/app3.log" "📡 Starting event loop..." 60 || fail "the start with an unusable lock never reached its event loop"
wait_for "$DATA/notifications.out" "	Calyvane cannot lock its data folder	Cannot lock $DATA/appdata/calyvane-cli.lock: Is a directory." 30 ||
  fail "the user was not told of the unusable lock"
"$CLI" invoke set_setting '{"key":"theme","value":"dark"}' >"$DATA/cli.out" 2>"$DATA/cli.err"
code=$?
[ "$code" = 2 ] || fail "set_setting answered $code ($(cat "$DATA/cli.out")) with an unusable lock while the application runs"
grep -qF "cannot lock $DATA/appdata/calyvane-cli.lock: Is a directory" "$DATA/cli.err" ||
  fail "the refusal does not name the file and why: $(cat "$DATA/cli.err")"
kill -TERM "$APP"
wait_exit "$APP" 60 || fail "the start with an unusable lock did not end on SIGTERM"
APP=
grep -q '"theme": "light"' "$DATA/appdata/calyvane-settings.json" || fail "the refused tool changed the settings"
echo "PASS"
