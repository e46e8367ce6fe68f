#!/usr/bin/env bash
# The application supervising its wallpaper hosts on a virtual display (run
# in a desktop session of its own, with the monitors set here):
# the screen is split into two RandR monitors, the application in "unique"
# monitor mode keeps one host per monitor, a killed host is started again,
# and SIGKILL of the application leaves no host behind. Every wait is
# bounded; nothing is retried. A removed monitor's host goes after the
# glitch guard's one pass, and one comes back when its monitor does.
set -u
BIN=${1:?usage: supervisor_e2e.sh path/to/calyvane path/to/fake_logind}
LOGIND=${2:?usage: supervisor_e2e.sh path/to/calyvane path/to/fake_logind}
DATA=$(mktemp -d /tmp/calyvane-sup-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
LOG="$DATA/app.log"
HOSTLOG="$DATA/local/logs/wallpaper-host.log"
PIDS=()

cleanup() {
  exec 4>&- 2>/dev/null
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for p in $(pgrep -f -- "--settings=$DATA/" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
  xrandr --delmonitor CV-LEFT >/dev/null 2>&1
  xrandr --delmonitor CV-RIGHT >/dev/null 2>&1
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$LOG" ] && { echo "----- application log (WALLPAPER_HOST lines)"; grep -F WALLPAPER_HOST "$LOG" | tail -n 40; }
  [ -f "$HOSTLOG" ] && { echo "----- host log (last 30 lines)"; tail -n 30 "$HOSTLOG"; }
  exit 1
}

# The session's monitors are replaced by this test's own below.
SESSION_MONITORS=single
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# The pid of the newest host started for a rect argument.
host_pid() {
  sed -n "s/.*spawned wallpaper-host (pid \([0-9]*\)) $1\$/\1/p" "$LOG" | tail -n 1
}

# running PID: the process exists and is not a zombie left for the system to
# reap (a host's guard, its parent, dies with it).
running() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# The hosts of this run still alive.
live_hosts() {
  pgrep -f -- "--settings=$DATA/" 2>/dev/null
}

# --- 0. two monitors side by side on the one screen
xrandr --setmonitor CV-LEFT 640/169x800/211+0+0 screen >/dev/null 2>&1 || fail "cannot set the left monitor"
xrandr --setmonitor CV-RIGHT 640/169x800/211+640+0 none >/dev/null 2>&1 || fail "cannot set the right monitor"
[ "$(xrandr --listmonitors | head -n 1)" = "Monitors: 2" ] || fail "the screen is not split: $(xrandr --listmonitors)"

# --- 0b. a private bus in place of the system bus, with a stand-in logind
dbus-daemon --session --nofork --print-address=3 3>"$DATA/bus.address" >/dev/null 2>&1 &
PIDS+=("$!")
for ((i = 0; i < 100; i++)); do grep -q unix: "$DATA/bus.address" 2>/dev/null && break; sleep 0.1; done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$DATA/bus.address")
[ -n "$DBUS_SYSTEM_BUS_ADDRESS" ] || fail "the private bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS
mkfifo "$DATA/logind.in"
"$LOGIND" <"$DATA/logind.in" >"$DATA/logind.out" 2>&1 &
PIDS+=("$!")
exec 4>"$DATA/logind.in"
wait_for "$DATA/logind.out" "ready" 10 || fail "the stand-in logind did not start"

mkdir -p "$DATA/appdata"
echo '{"wallpaperMonitorMode":"unique","firstRunShown":true,"scene":{"seed":"sup-e2e"}}' \
  >"$DATA/appdata/calyvane-settings.json"

# --- 1. the application starts one host per monitor
"$BIN" >"$LOG" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$LOG" "spawned wallpaper-host (pid" 90 || fail "no host was started"
wait_count "$LOG" "spawned wallpaper-host (pid" 30 2 || fail "only one host was started"
LEFT=$(host_pid "--rect=0,0,640,800")
RIGHT=$(host_pid "--rect=640,0,640,800")
[ -n "$LEFT" ] && [ -n "$RIGHT" ] || fail "hosts not started for both monitors"
running "$LEFT" && running "$RIGHT" || fail "a host is not running"
tr '\0' ' ' </proc/"$RIGHT"/cmdline | grep -qF -- "--seed=sup-e2e --seed-salt=m1" || fail "the second host is not salted"
wait_count "$HOSTLOG" "created host = " 60 2 || fail "the hosts did not both create their windows"

# --- 2. a killed host is started again (after the first back-off)
SPAWNS=$(count "$LOG" "spawned wallpaper-host (pid")
kill -9 "$RIGHT"
wait_count "$LOG" "spawned wallpaper-host (pid" 30 $((SPAWNS + 1)) || fail "the killed host was not started again"
NEW_RIGHT=$(host_pid "--rect=640,0,640,800")
[ -n "$NEW_RIGHT" ] && [ "$NEW_RIGHT" != "$RIGHT" ] || fail "no new host for the right monitor"
grep -qF "wallpaper host fast-death #1 (signal: 9); backing off 3s before respawn" "$LOG" ||
  fail "no back-off line naming the signal that ended the host"
running "$LEFT" || fail "the left host did not survive"
[ "$(live_hosts | wc -l)" -ge 2 ] || fail "not two live hosts"

# --- 3. sleep, wake, lock and unlock reach the display monitor
wait_for "$LOG" "watching logind: sleep and the lock of session /org/freedesktop/login1/session/c1" 5 ||
  fail "logind is not watched"
echo sleep >&4
wait_for "$LOG" "System suspending (sleep)" 10 || fail "no sleep"
echo wake >&4
wait_count "$LOG" "System resumed from sleep" 10 2 || fail "no resume handled"
echo lock >&4
wait_for "$LOG" "Session locked" 10 || fail "no lock"
echo unlock >&4
wait_for "$LOG" "Session unlocked" 10 || fail "no unlock"

# --- 4. the right monitor goes: its host is kept for one pass, then ended
xrandr --delmonitor CV-RIGHT >/dev/null 2>&1 || fail "cannot remove the right monitor"
wait_for "$LOG" "monitor count dropped 2->1; keeping live hosts this tick (transient-glitch guard)" 20 ||
  fail "no glitch-guard pass"
for ((i = 0; i < 200; i++)); do
  running "$NEW_RIGHT" || break
  sleep 0.1
done
running "$NEW_RIGHT" && fail "the right monitor's host was not ended"
running "$LEFT" || fail "the left host did not survive the change"

# --- 4b. the right monitor comes back: a host for it again (the monitor
# list is cached between the server's change events; setting a monitor is
# one of them)
SPAWNS=$(count "$LOG" "spawned wallpaper-host (pid")
xrandr --setmonitor CV-RIGHT 640/169x800/211+640+0 none >/dev/null 2>&1 || fail "cannot set the right monitor again"
wait_count "$LOG" "spawned wallpaper-host (pid" 20 $((SPAWNS + 1)) || fail "no host for the monitor that came back"
BACK_RIGHT=$(host_pid "--rect=640,0,640,800")
[ -n "$BACK_RIGHT" ] && [ "$BACK_RIGHT" != "$NEW_RIGHT" ] || fail "no new host for the right monitor"
running "$LEFT" || fail "the left host did not survive the monitor's return"

# --- 5. SIGKILL of the application leaves no host
kill -9 "$APP"
wait_exit "$APP" 10 || fail "the application did not end"
for ((i = 0; i < 100; i++)); do
  [ -z "$(live_hosts)" ] && break
  sleep 0.1
done
[ -z "$(live_hosts)" ] || fail "hosts outlived the application: $(live_hosts | tr '\n' ' ')"
echo "supervisor e2e: ok"
