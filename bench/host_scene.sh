#!/usr/bin/env bash
# The space scene's load in the real wallpaper host, beside its peer from the
# same run: an empty three.js page (bench/empty_scene.html) in the same host,
# the same web view at the same size. On software OpenGL (a desktop session
# of its own, tests/e2e/session.sh: Xvfb and llvmpipe), at 1280x720 and at
# 1920x1080, one host start per page and size:
#   empty  the peer;
#   lite   the bundled page as it starts (its default engine, at the level
#          `auto`, which is the balanced tier);
#   lite-low  the same at its lowest tier (the settings' quality "low", as
#          the light level writes it, without that level's frame cap);
#   mesh,  the bundled page switched to that engine by the settings file, as
#   demo   the settings panel does (the page reloads once for it);
#   PAGE:again  PAGE started again (after its first start in the list) with
#          the disk cache that start left: Mesa keeps the programs the
#          software rasteriser built, so this is the start users meet after
#          their first one. The other runs each start with an empty cache.
# The pages carry an observer first in their head (tests/e2e/page_probe.js),
# which reports through the host's log: the first frame (the page's first
# heartbeat, sent after its first drawn frame) and, once a second, the
# animation frames and their longest gap. Per run it prints:
#   first   seconds from the host's start to the first frame, and from the
#           page's boot announcement to it (for mesh and demo: the boot of the
#           page the switch loaded);
#   fps     animation frames a second in steady flight, and the ratio to the
#           empty page at the same size;
#   worst   the longest frame gap in the first two minutes after the first
#           frame (or the whole run when shorter), and in steady flight;
#   cpu     the host's process and its web process over steady flight, as a
#           share of one core (utime + stime of each whole process from
#           /proc/PID/stat, its threads included);
#   lite    the engine's own SCENE lines over steady flight: its frame rate
#           and worst gap as it measures them.
# Steady flight: from the 30th second after the first frame (or the middle of
# a shorter run) to the end.
# Goals on an otherwise idle machine: the first frame within 5 s of the page's
# boot; no frame gap over 250 ms after the first frame at 1280x720; the lowest
# tier at least 0.5x the empty page's frame rate.
#
# Usage: bench/host_scene.sh path/to/calyvane path/to/page-folder [short|full|SECONDS] [PAGES] [SIZES]
#   short: 45 s of frames per run (a quick try); full (default): 120 s;
#   PAGES: default "empty lite lite:again lite-low mesh demo"; SIZES: default "1280x720 1920x1080".
set -u
BIN=$(realpath "${1:?usage: host_scene.sh path/to/calyvane path/to/page-folder [short|full|SECONDS]}")
PAGES=$(realpath "${2:?usage: host_scene.sh path/to/calyvane path/to/page-folder [short|full|SECONDS]}")
case "${3:-full}" in
  short) SPAN=45 ;;
  full) SPAN=120 ;;
  *[!0-9]* | "") echo "host_scene: the run length is short, full or a number of seconds" >&2; exit 2 ;;
  *) SPAN=$3 ;;
esac
RUNS=${4:-empty lite lite:again lite-low mesh demo}
SIZES=${5:-1280x720 1920x1080}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PROBE="$HERE/../tests/e2e/page_probe.js"
THREE="$HERE/../web/node_modules/three/build"
[ -f "$THREE/three.module.js" ] || { echo "host_scene: $THREE/three.module.js is missing (npm ci in web/)" >&2; exit 1; }
[ -f "$PAGES/wallpaper.html" ] || { echo "host_scene: no wallpaper.html in $PAGES" >&2; exit 1; }
# A host of the sanitized test build meets the web view's uninstrumented
# libraries: the same suppressions as the tests (a plain build ignores them).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:suppressions=$HERE/../tests/sanitizers/ubsan.supp}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
STEADY_FROM=$((SPAN / 2 < 30 ? SPAN / 2 : 30))
EARLY=$((SPAN < 120 ? SPAN : 120))
WORK=$(mktemp -d /tmp/calyvane-scene-bench-XXXXXX)
HOST=""
finish_bench() {
  [ -n "$HOST" ] && kill -9 "$HOST" 2>/dev/null
  rm -rf "$WORK"
}
trap finish_bench EXIT

SESSION_SCREEN=1920x1080
SESSION_MONITORS=single
SESSION_TRAY=none
source "$HERE/../tests/e2e/session.sh"
unset GSETTINGS_BACKEND

# The page folders: the bundled page and the peer, each with the observer.
mkdir -p "$WORK/scene" "$WORK/empty"
cp -r "$PAGES/." "$WORK/scene/"
sed -i 's|<head>|<head><script src="/page_probe.js"></script>|' "$WORK/scene/wallpaper.html"
sed 's|<head>|<head><script src="/page_probe.js"></script>|' "$HERE/empty_scene.html" >"$WORK/empty/wallpaper.html"
cp "$THREE/three.module.js" "$WORK/empty/"
[ -f "$THREE/three.core.js" ] && cp "$THREE/three.core.js" "$WORK/empty/"
cp "$PROBE" "$WORK/scene/page_probe.js"
cp "$PROBE" "$WORK/empty/page_probe.js"

HZ=$(getconf CLK_TCK)
ticks_of() { [ -r "/proc/$1/stat" ] && awk '{print $14 + $15}' "/proc/$1/stat" || echo 0; }
# The host's web processes (directly or through a sandbox helper).
web_pids() {
  local p a
  for p in $(pgrep -f WebKitWebProcess); do
    a=$p
    while [ -n "$a" ] && [ "$a" -gt 1 ]; do
      [ "$a" = "$HOST" ] && { echo "$p"; break; }
      a=$(ps -o ppid= -p "$a" 2>/dev/null | tr -d ' ')
    done
  done
}
sum_ticks() {
  local t=0 p
  for p in "$@"; do t=$((t + $(ticks_of "$p"))); done
  echo $t
}
count_in() {
  local n
  n=$(grep -cF -- "$2" "$1" 2>/dev/null)
  echo "${n:-0}"
}
ms_now() { date +%s%3N; }
# The line of the measured page's first frame: for mesh and demo the first
# one after the boot of the page the switch loaded (the page it replaced may
# have drawn no frame before the switch, or several).
first_frame_line() {
  local after=0
  if [ -n "$switched" ]; then
    after=$(grep -nF "[page] boot engine=$switched " "$log" 2>/dev/null | tail -n 1 | cut -d: -f1)
    [ -n "$after" ] || return 0
  fi
  awk -v after="$after" 'NR > after && index($0, "[page] PROBE first-frame") { print NR; exit }' "$log" 2>/dev/null
}

declare -A FPS
# run PAGE SIZE: one host start; prints one line of figures.
run() {
  local page=$1 base=${1%:again} size=$2 w=${2%x*} h=${2#*x}
  local data="$WORK/run-$page-$size" engine="" switched="" folder="$WORK/scene"
  local cache="$data/xdg-cache"
  if [ "$base" != "$page" ]; then
    cache="$WORK/run-$base-$size/xdg-cache"
    [ -d "$cache" ] || { printf '%-10s %-9s needs a run of %s before it\n' "$page" "$size" "$base"; return; }
  fi
  mkdir -p "$data/appdata" "$data/xdg-data" "$cache"
  local log="$data/local/logs/wallpaper-host.log" settings="$data/appdata/calyvane-settings.json"
  case $base in
    empty) folder="$WORK/empty" ;;
    mesh | demo) engine=",\"engine\":\"$base\"" switched=$base ;;
    lite-low) engine=",\"quality\":\"low\"" ;;
  esac
  echo "{\"scene\":{\"seed\":\"bench\"$engine}}" >"$settings"
  local started
  started=$(ms_now)
  CALYVANE_DATA_DIR="$data" XDG_DATA_HOME="$data/xdg-data" XDG_CACHE_HOME="$cache" \
    "$BIN" --wallpaper-host --rect=0,0,$w,$h --webview2 "--wallpaper-dir=$folder" "--settings=$settings" \
    --seed=bench >"$data/host.out" 2>&1 &
  HOST=$!
  # The first frame of the page that is measured (after the switch for mesh and demo).
  local i
  for ((i = 0; i < 3000; i++)); do
    [ -n "$(first_frame_line)" ] && break
    kill -0 "$HOST" 2>/dev/null || break
    sleep 0.1
  done
  local from_line
  from_line=$(first_frame_line)
  if [ -z "$from_line" ]; then
    printf '%-10s %-9s no first frame within 300 s\n' "$page" "$size"
    kill -9 "$HOST" 2>/dev/null
    HOST=""
    return
  fi
  local first epoch since_boot
  first=$(sed -n "${from_line}p" "$log")
  epoch=$(sed -n 's/.*epoch=\([0-9]*\).*/\1/p' <<<"$first")
  since_boot=$(sed -n 's/.*since-boot=\([0-9?]*\).*/\1/p' <<<"$first")
  # Frame reports of the measured page: those after its first-frame line.
  local cpu_a="" cpu_b="" web="" t0=""
  for ((i = 0; i < (SPAN + 60) * 10; i++)); do
    local last_s
    last_s=$(tail -n +"$from_line" "$log" | sed -n 's/.*\[page\] PROBE frames s=\([0-9]*\) .*/\1/p' | tail -n 1)
    last_s=${last_s:-0}
    if [ -z "$cpu_a" ] && [ "$last_s" -ge "$STEADY_FROM" ]; then
      web=$(web_pids | tr '\n' ' ')
      cpu_a="$(ticks_of "$HOST") $(sum_ticks $web)"
      t0=$(ms_now)
    fi
    [ "$last_s" -ge "$SPAN" ] && break
    kill -0 "$HOST" 2>/dev/null || break
    sleep 0.1
  done
  local t1
  t1=$(ms_now)
  [ -n "$cpu_a" ] && cpu_b="$(ticks_of "$HOST") $(sum_ticks $web)"
  local exited=""
  kill -0 "$HOST" 2>/dev/null || exited=" (the host ended early)"
  kill -9 "$HOST" 2>/dev/null
  wait "$HOST" 2>/dev/null
  HOST=""
  # Figures from the frame reports.
  local figures
  figures=$(tail -n +"$from_line" "$log" | sed -n 's/.*\[page\] PROBE frames s=\([0-9]*\) n=\([0-9]*\) worst=\([0-9]*\).*/\1 \2 \3/p' |
    awk -v steady="$STEADY_FROM" -v early="$EARLY" -v span="$SPAN" '
      { s = $1; n = $2; w = $3
        if (s <= early && w > we) we = w
        if (s > steady && s <= span) { if (w > ws) ws = w; fn += n; if (s > last) last = s } }
      END { secs = last - steady; printf "%.1f %d %d", (secs > 0 ? fn / secs : 0), we, ws }')
  local fps worst_early worst_steady
  read -r fps worst_early worst_steady <<<"$figures"
  FPS[$page-$size]=$fps
  local ratio="-"
  [ "$base" != empty ] && [ -n "${FPS[empty-$size]:-}" ] &&
    ratio=$(awk -v a="$fps" -v b="${FPS[empty-$size]}" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }')
  local cpu_host="-" cpu_web="-"
  if [ -n "$cpu_b" ]; then
    local secs
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1000 }')
    read -r ha wa <<<"$cpu_a"
    read -r hb wb <<<"$cpu_b"
    cpu_host=$(awk -v d=$((hb - ha)) -v hz="$HZ" -v s="$secs" 'BEGIN { printf "%.0f%%", 100 * d / hz / s }')
    cpu_web=$(awk -v d=$((wb - wa)) -v hz="$HZ" -v s="$secs" 'BEGIN { printf "%.0f%%", 100 * d / hz / s }')
  fi
  # The lite engine's own view of steady flight.
  local own=""
  if [ "${base%-low}" = lite ]; then
    own=$(tail -n +"$from_line" "$log" | grep -F "[page] SCENE " | awk -v skip=$((STEADY_FROM / 3)) '
      NR > skip { for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "fps" && kv[2] != "?") { f += kv[2]; n++ }
                                                if (kv[1] == "worstMs" && kv[2] > w) w = kv[2] } }
      END { if (n) printf " own: fps=%.1f worstMs=%d", f / n, w }')
  fi
  printf '%-10s %-9s first=%5.1fs (boot+%ss) fps=%5.1f ratio=%-6s worst=%5sms/%5sms cpu host=%s web=%s%s%s\n' \
    "$page" "$size" "$(awk -v a="$epoch" -v b="$started" 'BEGIN { print (a - b) / 1000 }')" \
    "$(awk -v v="$since_boot" 'BEGIN { if (v == "?") print "?"; else printf "%.1f", v / 1000 }')" \
    "$fps" "$ratio" "$worst_early" "$worst_steady" "$cpu_host" "$cpu_web" "$own" "$exited"
  grep -qF "frame watchdog: no page heartbeat" "$log" && echo "       (the host's watchdog reloaded the page in this run)"
}

echo "scene benchmark: $SPAN s of frames per run, steady flight from second $STEADY_FROM on," \
  "worst gaps over the first ${EARLY} s / steady flight; software GL ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
for size in $SIZES; do
  for page in $RUNS; do
    run "$page" "$size"
  done
done
