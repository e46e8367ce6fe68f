#!/usr/bin/env bash
# The wallpaper host's cost at rest: CPU share and resident memory of the
# host and its web processes, while the page draws and while it is paused
# (the user's pause through the settings file). Run it under a display:
#   xvfb-run -a -s "-screen 0 1280x800x24" bench/host_idle.sh build/calyvane web/dist [seconds]
set -u
BIN=${1:?usage: host_idle.sh path/to/calyvane path/to/page-folder [seconds]}
PAGES=${2:?usage: host_idle.sh path/to/calyvane path/to/page-folder [seconds]}
SPAN=${3:-10}
DATA=$(mktemp -d /tmp/calyvane-host-bench-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
SETTINGS="$DATA/settings.json"
LOG="$DATA/local/logs/wallpaper-host.log"
trap 'kill -9 $HOST 2>/dev/null; rm -rf "$DATA"' EXIT
echo '{"scene":{"seed":"bench"}}' >"$SETTINGS"
"$BIN" --wallpaper-host --rect=0,0,1280,800 --webview2 "--wallpaper-dir=$PAGES" "--settings=$SETTINGS" >/dev/null 2>&1 &
HOST=$!

tree() {
  local p out=$HOST
  for p in $(pgrep -f WebKit); do
    local a=$p
    while [ -n "$a" ] && [ "$a" -gt 1 ]; do
      [ "$a" = "$HOST" ] && { out="$out $p"; break; }
      a=$(ps -o ppid= -p "$a" 2>/dev/null | tr -d ' ')
    done
  done
  echo "$out"
}
ticks() {  # user+system clock ticks of the processes
  local t=0 p
  for p in $1; do
    [ -r "/proc/$p/stat" ] && t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo $t
}
rss_kib() {
  local t=0 p
  for p in $1; do
    [ -r "/proc/$p/status" ] && t=$((t + $(awk '/^VmRSS:/ {print $2}' "/proc/$p/status")))
  done
  echo $t
}
measure() {  # label
  local procs a b hz
  procs=$(tree)
  hz=$(getconf CLK_TCK)
  a=$(ticks "$procs")
  sleep "$SPAN"
  b=$(ticks "$procs")
  echo "$1: cpu=$(awk -v d=$((b - a)) -v hz="$hz" -v s="$SPAN" 'BEGIN {printf "%.1f", 100 * d / hz / s}')% rss=$(($(rss_kib "$procs") / 1024)) MiB processes=$(echo "$procs" | wc -w)"
}

# The frame loop runs once the page sends its first heartbeat.
for _ in $(seq 1 900); do grep -qF "frame watchdog ARMED" "$LOG" 2>/dev/null && break; sleep 0.1; done
sleep 5
measure "drawing"
echo '{"scene":{"seed":"bench","userPaused":true}}' >"$SETTINGS"
sleep 2
grep -qF "wallpaper paused" "$LOG" || echo "warning: the host did not report the pause"
measure "paused"
