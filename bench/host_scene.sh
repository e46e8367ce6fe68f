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
# What the user sees is read on the screen: a sampler
# (tests/tools/screen_sampler_main.cpp, built beside the application as
# calyvane_test_screen_sampler, or SCREEN_SAMPLER) reads the host's rectangle
# from the X server every 150 ms from the host's start until the start-up
# figures are in (it costs a few per cent of one core meanwhile). The pages
# carry an observer first in their head (tests/e2e/page_probe.js), which
# reports through the host's log the page's boot, its first heartbeat and,
# once a second, the animation frames and their longest gap. Per run it
# prints:
#   first   seconds from the host's start to the first picture on the screen
#           (the first sample that is not the page's ground, rgb(5,10,21)),
#           and from the page's boot announcement to it (for mesh and demo:
#           the boot of the page the switch loaded);
#   sky     mesh and demo: seconds from the first picture to their tier-0
#           sky painted (its sky region no longer the flat colour the first
#           picture showed);
#   steady  when steady flight starts, in seconds after the first picture:
#           lite at the end of its warm-up (the page's "warm-up N laps" line),
#           mesh and demo once their sky is painted, the empty page at its
#           first picture;
#   fps     animation frames a second over SPAN seconds of steady flight, and
#           the ratio to the empty page at the same size;
#   worst   the longest frame gap after the first picture (to the end of the
#           run), and in steady flight;
#   cpu     the host's process and its web process over steady flight, as a
#           share of one core (utime + stime of each whole process from
#           /proc/PID/stat, its threads included);
#   lite    the engine's own SCENE lines over steady flight: its frame rate
#           and worst gap as it measures them.
# Goals on an otherwise idle machine: the first picture within 5 s of the
# page's boot; the tier-0 sky painted within 15 s of the first picture; no
# frame gap over 250 ms after the first picture at 1280x720; the lowest tier
# at least 0.5x the empty page's frame rate in steady flight.
#
# Usage: bench/host_scene.sh path/to/calyvane path/to/page-folder [short|full|SECONDS] [PAGES] [SIZES]
#   short: 45 s of steady flight per run (a quick try); full (default): 120 s;
#   PAGES: default "empty lite lite:again lite-low lite-low:again mesh mesh:again demo demo:again";
#   SIZES: default "1280x720 1920x1080".
#   HOST_SCENE_KEEP=FOLDER: the run folders (logs, screen samples) are copied there at the end.
set -u
BIN=$(realpath "${1:?usage: host_scene.sh path/to/calyvane path/to/page-folder [short|full|SECONDS]}")
PAGES=$(realpath "${2:?usage: host_scene.sh path/to/calyvane path/to/page-folder [short|full|SECONDS]}")
case "${3:-full}" in
  short) SPAN=45 ;;
  full) SPAN=120 ;;
  *[!0-9]* | "") echo "host_scene: the run length is short, full or a number of seconds" >&2; exit 2 ;;
  *) SPAN=$3 ;;
esac
RUNS=${4:-empty lite lite:again lite-low lite-low:again mesh mesh:again demo demo:again}
SIZES=${5:-1280x720 1920x1080}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PROBE="$HERE/../tests/e2e/page_probe.js"
THREE="$HERE/../web/node_modules/three/build"
SAMPLER=${SCREEN_SAMPLER:-$(dirname "$BIN")/calyvane_test_screen_sampler}
[ -x "$SAMPLER" ] || {
  echo "host_scene: the screen sampler $SAMPLER is not built (cmake --build <folder> --target calyvane_test_screen_sampler)" >&2
  exit 1
}
[ -f "$THREE/three.module.js" ] || { echo "host_scene: $THREE/three.module.js is missing (npm ci in web/)" >&2; exit 1; }
[ -f "$PAGES/wallpaper.html" ] || { echo "host_scene: no wallpaper.html in $PAGES" >&2; exit 1; }
# A host of the sanitized test build meets the web view's uninstrumented
# libraries: the same suppressions as the tests (a plain build ignores them).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:suppressions=$HERE/../tests/sanitizers/ubsan.supp}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# How long a start-up step may take before the run is given up or goes on
# without it (seconds).
START_BOUND=300
WORK=$(mktemp -d /tmp/calyvane-scene-bench-XXXXXX)
HOST=""
finish_bench() {
  screen_sampler_stop
  [ -n "$HOST" ] && kill -9 "$HOST" 2>/dev/null
  [ -n "${HOST_SCENE_KEEP:-}" ] && cp -r "$WORK" "$HOST_SCENE_KEEP"
  rm -rf "$WORK"
}
trap finish_bench EXIT

SESSION_SCREEN=1920x1080
SESSION_MONITORS=single
SESSION_TRAY=none
source "$HERE/../tests/e2e/session.sh"
source "$HERE/../tests/e2e/screen.sh"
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
web_pids() { host_web_processes "$HOST"; }
sum_ticks() {
  local t=0 p
  for p in "$@"; do t=$((t + $(ticks_of "$p"))); done
  echo $t
}
ms_now() { date +%s%3N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }

# The measured page's lines: from the last boot of its engine on (mesh and
# demo: the page the switch loaded; the page it replaced may have drawn no
# frame before the switch, or several).
page_from() { grep -nE "\[page\] boot engine=$1( |\$)" "$log" 2>/dev/null | tail -n 1 | cut -d: -f1; }
page_lines() { tail -n +"$from_line" "$log" 2>/dev/null; }
# The observer's boot epoch just before the page's boot line.
page_boot() {
  head -n "$from_line" "$log" | grep -F "[page] PROBE boot epoch=" | tail -n 1 | sed 's/.*epoch=\([0-9]*\).*/\1/'
}
# The last frame report's second (0 before the first).
last_second() {
  page_lines | sed -n 's/.*\[page\] PROBE frames s=\([0-9]*\) .*/\1/p' | tail -n 1 | grep . || echo 0
}

stop_run() {
  screen_sampler_stop
  kill -9 "$HOST" 2>/dev/null
  wait "$HOST" 2>/dev/null
  HOST=""
}

declare -A FPS
# run PAGE SIZE: one host start; prints one line of figures.
run() {
  local page=$1 base=${1%:again} size=$2 w=${2%x*} h=${2#*x}
  local data="$WORK/run-$page-$size" engine="lite" settings_extra="" folder="$WORK/scene"
  local cache="$data/xdg-cache"
  if [ "$base" != "$page" ]; then
    cache="$WORK/run-$base-$size/xdg-cache"
    [ -d "$cache" ] || { printf '%-14s %-9s needs a run of %s before it\n' "$page" "$size" "$base"; return; }
  fi
  mkdir -p "$data/appdata" "$data/xdg-data" "$cache"
  log="$data/local/logs/wallpaper-host.log"
  local settings="$data/appdata/calyvane-settings.json" screen="$data/screen.txt"
  case $base in
    empty) folder="$WORK/empty" engine=empty ;;
    mesh | demo) settings_extra=",\"engine\":\"$base\"" engine=$base ;;
    lite-low) settings_extra=",\"quality\":\"low\"" ;;
  esac
  echo "{\"scene\":{\"seed\":\"bench\"$settings_extra}}" >"$settings"
  local started
  started=$(ms_now)
  screen_sampler_start "$SAMPLER" "$screen" "0,0,$w,$h" "$(screen_sky_region "$w" "$h")"
  CALYVANE_DATA_DIR="$data" XDG_DATA_HOME="$data/xdg-data" XDG_CACHE_HOME="$cache" \
    "$BIN" --wallpaper-host --rect=0,0,$w,$h --webview2 "--wallpaper-dir=$folder" "--settings=$settings" \
    --seed=bench >"$data/host.out" 2>&1 &
  HOST=$!
  # The measured page's boot, its first beat and its first picture on the screen.
  local i boot="" beat="" picture=""
  from_line=""
  for ((i = 0; i < START_BOUND * 10; i++)); do
    from_line=$(page_from "$engine")
    if [ -n "$from_line" ]; then
      [ -n "$boot" ] || boot=$(page_boot)
      beat=$(page_lines | grep -F "[page] PROBE first-beat " | head -n 1)
      [ -n "$boot" ] && picture=$(screen_first_picture "$screen" "$boot")
      [ -n "$beat" ] && [ -n "$picture" ] && break
    fi
    kill -0 "$HOST" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$picture" ] || [ -z "$beat" ]; then
    printf '%-14s %-9s no first picture within %s s\n' "$page" "$size" "$START_BOUND"
    stop_run
    return
  fi
  local beat_epoch
  beat_epoch=$(sed -n 's/.*epoch=\([0-9]*\).*/\1/p' <<<"$beat")
  # The screen is read on only while a start-up figure still comes from it.
  case $base in mesh | demo) ;; *) screen_sampler_stop ;; esac
  # The start-up's end: steady flight starts there (an epoch, or for lite the
  # frame report that follows the warm-up's line).
  local sky="-" steady_epoch="" steady_s="" note=""
  case $base in
    empty) steady_epoch=$picture ;;
    mesh | demo)
      local painted
      painted=$(screen_wait "$START_BOUND" screen_sky "$screen" "$picture" | awk '{ print $2 }')
      if [ -n "$painted" ]; then
        sky="$(secs "$picture" "$painted")s"
        steady_epoch=$painted
      else
        sky=">${START_BOUND}s"
        steady_epoch=$(ms_now)
        note=" (sky not painted: steady flight counted from the bound)"
      fi
      ;;
    *)
      for ((i = 0; i < START_BOUND * 10; i++)); do
        local warm
        warm=$(page_lines | grep -nF "[page] [lite] warm-up " | head -n 1 | cut -d: -f1)
        if [ -n "$warm" ]; then
          steady_s=$(tail -n +"$((from_line + warm))" "$log" | sed -n 's/.*\[page\] PROBE frames s=\([0-9]*\) .*/\1/p' | head -n 1)
          [ -n "$steady_s" ] && break
        fi
        kill -0 "$HOST" 2>/dev/null || break
        sleep 0.1
      done
      if [ -z "$steady_s" ]; then
        printf '%-14s %-9s first=%5.1fs (boot+%ss): the warm-up did not end within %s s\n' "$page" "$size" \
          "$(secs "$started" "$picture")" "$(secs "$boot" "$picture")" "$START_BOUND"
        stop_run
        return
      fi
      ;;
  esac
  screen_sampler_stop
  # Steady flight as frame reports: seconds after the first beat.
  [ -n "$steady_s" ] || steady_s=$(awk -v a="$beat_epoch" -v b="$steady_epoch" 'BEGIN { s = int((b - a) / 1000) + 1; print (s < 1 ? 1 : s) }')
  local steady_at
  steady_at=$(awk -v s="$steady_s" -v a="$beat_epoch" -v p="$picture" 'BEGIN { printf "%.1f", (a + s * 1000 - p) / 1000 }')
  local cpu_a="" cpu_b="" web="" t0="" last
  for ((i = 0; i < (SPAN + 60) * 10; i++)); do
    last=$(last_second)
    if [ -z "$cpu_a" ] && [ "$last" -ge "$steady_s" ]; then
      web=$(web_pids | tr '\n' ' ')
      cpu_a="$(ticks_of "$HOST") $(sum_ticks $web)"
      t0=$(ms_now)
    fi
    [ "$last" -ge $((steady_s + SPAN)) ] && break
    kill -0 "$HOST" 2>/dev/null || break
    sleep 0.1
  done
  local t1
  t1=$(ms_now)
  [ -n "$cpu_a" ] && cpu_b="$(ticks_of "$HOST") $(sum_ticks $web)"
  local exited=""
  kill -0 "$HOST" 2>/dev/null || exited=" (the host ended early)"
  stop_run
  # Figures from the frame reports.
  local fps worst_after worst_steady
  read -r fps worst_after worst_steady < <(page_lines |
    sed -n 's/.*\[page\] PROBE frames s=\([0-9]*\) n=\([0-9]*\) worst=\([0-9]*\) end=\([0-9]*\).*/\1 \2 \3 \4/p' |
    awk -v steady="$steady_s" -v span="$SPAN" -v picture="$picture" '
      { s = $1; n = $2; w = $3; e = $4
        if (e > picture && w > wa) wa = w
        if (s > steady && s <= steady + span) { if (w > ws) ws = w; fn += n; if (s > last) last = s } }
      END { secs = last - steady; printf "%.1f %d %d", (secs > 0 ? fn / secs : 0), wa, ws }')
  FPS[$page-$size]=$fps
  local ratio="-"
  [ "$base" != empty ] && [ -n "${FPS[empty-$size]:-}" ] &&
    ratio=$(awk -v a="$fps" -v b="${FPS[empty-$size]}" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }')
  local cpu_host="-" cpu_web="-"
  if [ -n "$cpu_b" ]; then
    local s
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1000 }')
    read -r ha wa <<<"$cpu_a"
    read -r hb wb <<<"$cpu_b"
    cpu_host=$(awk -v d=$((hb - ha)) -v hz="$HZ" -v s="$s" 'BEGIN { printf "%.0f%%", 100 * d / hz / s }')
    cpu_web=$(awk -v d=$((wb - wa)) -v hz="$HZ" -v s="$s" 'BEGIN { printf "%.0f%%", 100 * d / hz / s }')
  fi
  # The lite engine's own view of steady flight: its SCENE lines after the warm-up.
  local own=""
  if [ "$engine" = lite ]; then
    own=$(page_lines | sed -n '/\[page\] \[lite\] warm-up /,$p' | grep -F "[page] [lite] SCENE " | awk '
      { for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "fps" && kv[2] != "?") { f += kv[2]; n++ }
                                     if (kv[1] == "worstMs" && kv[2] > w) w = kv[2] } }
      END { if (n) printf " own: fps=%.1f worstMs=%d", f / n, w }')
  fi
  printf '%-14s %-9s first=%5.1fs (boot+%ss) sky=%-6s steady=+%ss fps=%5.1f ratio=%-6s worst=%5sms/%5sms cpu host=%s web=%s%s%s%s\n' \
    "$page" "$size" "$(secs "$started" "$picture")" "$(secs "$boot" "$picture")" "$sky" "$steady_at" \
    "$fps" "$ratio" "$worst_after" "$worst_steady" "$cpu_host" "$cpu_web" "$own" "$note" "$exited"
  grep -qF "frame watchdog: no page heartbeat" "$log" && echo "       (the host's watchdog reloaded the page in this run)"
}

echo "scene benchmark: software GL ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)); first picture on the screen;"
echo "  steady flight: $SPAN s from the start-up's end (lite: its warm-up's end; mesh, demo: their sky painted;"
echo "  empty: its first picture); worst gaps after the first picture / in steady flight"
for size in $SIZES; do
  for page in $RUNS; do
    run "$page" "$size"
  done
done
echo "load at the end: $(cut -d' ' -f1 /proc/loadavg)"
