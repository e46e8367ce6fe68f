#!/usr/bin/env bash
# The space scene in the real wallpaper host as a user gets it: no pins in the
# page address, software OpenGL, a desktop session of its own
# (tests/e2e/session.sh). The page is the bundled page folder with one
# observer placed first in its head (page_probe.js beside this script: it
# watches the page's messages to the host and reports what it saw as page log
# lines, "[page] PROBE ..."; it changes nothing the page does). The screen is
# the judge of what the user sees: a sampler reads the host's rectangle from
# the X server every 150 ms from the host's start (tests/e2e/screen.sh).
#
# One host start; the settings file then switches the engine, as the settings
# panel does:
#   1. lite, from the start:
#      - after the page's boot the screen shows the page's ground, then a
#        first picture (a sample that is not the ground);
#      - no sample shows the host's paint colour (magenta) from the host's
#        start to that first picture;
#      - the warm-up ends (the page says so), and the page's own timer kept
#        beating while it started: from the page's boot to that end, a clock
#        on a thread of its own (a worker's timer) never ran more than
#        SILENCE_TICKS ticks without a beat of the page's timer on the page's
#        thread, or on a machine slow enough to stretch the start, more than
#        a fifth of the start's ticks (counted, not timed);
#      - on this software rasteriser the page's first programs are built
#        ahead by a helper page in a web process of its own: every program
#        of the page's list is built there, and that process ends with it;
#        the page hears that it is done;
#      - after the warm-up the far wall
#        comes to what the wall promises on this machine: it shows, or its
#        tile is given up (after its attempts, or too slow to bake at its
#        smallest size) or retired at its deadline, each with its log line
#        and the flight going on; a tile baker that fails is a fault;
#   2. mesh, then demo: each shows a first picture after its boot, and the
#      sky region of that picture (where these engines show only sky) stops
#      being the flat colour it started with, and does not turn flat again.
# Every wait is bounded by what a loaded two-core machine needs; nothing is
# retried; no time is asserted, only what comes and in which order.
set -u
BIN=${1:?usage: host_scene_e2e.sh path/to/calyvane path/to/page-folder path/to/screen-sampler}
PAGES=${2:?usage: host_scene_e2e.sh path/to/calyvane path/to/page-folder path/to/screen-sampler}
SAMPLER=${3:?usage: host_scene_e2e.sh path/to/calyvane path/to/page-folder path/to/screen-sampler}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DATA=$(mktemp -d /tmp/calyvane-host-scene-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
# The web view's own storage (the engine choice the page keeps among it)
# stays with this run.
export XDG_DATA_HOME="$DATA/xdg-data" XDG_CACHE_HOME="$DATA/xdg-cache"
LOG="$DATA/local/logs/wallpaper-host.log"
SETTINGS="$DATA/appdata/calyvane-settings.json"
SCREEN="$DATA/screen.txt"
W=640
H=360
# A clock tick is 250 ms: 40 ticks is a page that held its thread for 10 s.
# The longest single task of the start is the first build of the planet
# surface program, which cannot be split: about 1.5 s on an idle machine; on
# two cores shared with the rest of the suite the longest silence reached 25
# ticks, and on two cores shared with a busy loop and a machine loaded eight
# times over, 194 ticks of a start of about 1400. A page that bakes or warms
# up in one piece holds its thread for most of its start (tens of seconds to
# minutes), however fast the machine.
SILENCE_TICKS=40
SILENCE_SHARE=5
# A tile job is retired 90 s after it began to bake, and a job on the page
# begins at the first frame after the warm-up: its outcome comes within
# about two minutes of the warm-up's end however slow the machine.
WALL_BOUND=240
PIDS=()
FAILS=()

cleanup() {
  screen_sampler_stop
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  if [ -n "${KEEP_DATA:-}" ]; then echo "kept $DATA"; else rm -rf "$DATA"; fi
}
trap cleanup EXIT

# A failed check is reported and the run goes on to the next group's checks;
# a missing state that later checks need ends the run.
check_failed() {
  echo "FAIL: $*"
  FAILS+=("$*")
}
fail() {
  check_failed "$@"
  finish
}
finish() {
  if [ ${#FAILS[@]} -gt 0 ]; then
    [ -f "$LOG" ] && { echo "----- host log (page lines, last 40)"; grep -F "[page]" "$LOG" | grep -vF "PROBE frames" | tail -n 40; }
    echo "host scene e2e: ${#FAILS[@]} check(s) failed"
    exit 1
  fi
  echo "host scene e2e: ok"
  exit 0
}

SESSION_TRAY=none
source "$HERE/session.sh"
source "$HERE/screen.sh"

# The page folder with the observer first in its head.
mkdir -p "$DATA/appdata" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
cp -r "$PAGES" "$DATA/page" || fail "cannot copy the page folder"
cp "$HERE/page_probe.js" "$DATA/page/page_probe.js"
sed -i 's|<head>|<head><script src="/page_probe.js"></script>|' "$DATA/page/wallpaper.html"
grep -qF 'page_probe.js' "$DATA/page/wallpaper.html" || fail "the observer is not in the page"

settings() { echo "{\"scene\":{\"seed\":\"e2e-scene\"$1}}" >"$SETTINGS.tmp" && mv "$SETTINGS.tmp" "$SETTINGS"; }
settings ""

# line_of TEXT [AFTER]: the number of the first log line holding the fixed
# text after line AFTER (default 0); nothing when none.
line_of() {
  awk -v after="${2:-0}" -v text="$1" 'NR > after && index($0, text) { print NR; exit }' "$LOG" 2>/dev/null
}
# boot_epoch ENGINE: the wall clock of the boot of the page that booted ENGINE
# last (the observer's boot line just before the page's own).
boot_epoch() {
  awk -v text="[page] boot engine=$1 " '
    index($0, "[page] PROBE boot epoch=") { sub(/.*epoch=/, ""); e = $1 }
    index($0, text) { found = e }
    END { if (found != "") print found }' "$LOG" 2>/dev/null
}
# goes_on_after LINE: the flight goes on after log line LINE: ten more
# seconds of frames and two scene lines with the camera moved between them.
goes_on_after() {
  local i
  for ((i = 0; i < 1200; i++)); do
    tail -n +"$(($1 + 1))" "$LOG" | awk '
      index($0, "[page] PROBE frames s=") { f++ }
      index($0, "[page] [lite] SCENE ") { z = $0; sub(/.* camZ=/, "", z); sub(/ .*/, "", z); if (first == "") first = z; else if (z != first) moved = 1 }
      END { exit !(f >= 10 && moved) }' && return 0
    sleep 0.1
  done
  return 1
}

# --- 1. lite, from the host's start
screen_sampler_start "$SAMPLER" "$SCREEN" "0,0,$W,$H" "$(screen_sky_region $W $H)"
"$BIN" --wallpaper-host --rect=0,0,$W,$H --webview2 "--wallpaper-dir=$DATA/page" "--settings=$SETTINGS" \
  --seed=e2e-scene >"$DATA/host.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")
wait_for "$LOG" "[page] boot engine=lite" 120 || fail "the page did not boot the lite engine"
BOOT=$(boot_epoch lite)
[ -n "$BOOT" ] || fail "the observer did not see the page's boot"
# A software renderer on a small, busy machine takes minutes to the first picture.
PICTURE=$(screen_wait 420 screen_first_picture "$SCREEN" "$BOOT") ||
  fail "the screen showed nothing but the page's ground within 7 minutes of its boot"
echo "lite: first picture on the screen $((PICTURE - BOOT)) ms after the page's boot"
SAMPLES=$(screen_count "$SCREEN" 0 "$PICTURE" all)
MAGENTA=$(screen_count "$SCREEN" 0 "$PICTURE" magenta)
echo "screen samples before the first picture: $SAMPLES ($MAGENTA with magenta)"
[ "$MAGENTA" = 0 ] || check_failed "the host's paint colour was on screen in $MAGENTA of $SAMPLES samples"

# The warm-up runs in slices between frames; on two loaded cores it takes minutes.
wait_for "$LOG" "[page] [lite] warm-up " 600 || fail "the warm-up did not end within 10 minutes of the first picture"
WARM_END=$(line_of "[page] [lite] warm-up ")
echo "lite: $(sed -n "${WARM_END}p" "$LOG" | sed 's/.*\[lite\] //')"
wait_for "$LOG" "[page] PROBE start until=warm-up-end " 30 || fail "the observer did not report the start"
START=$(grep -F "[page] PROBE start until=warm-up-end " "$LOG" | head -n 1)
echo "start: ${START#*until=warm-up-end }"
TICKS=$(sed -n 's/.*clock-ticks=\([0-9]*\).*/\1/p' <<<"$START")
LONGEST=$(sed -n 's/.*longest-silence=\([0-9]*\).*/\1/p' <<<"$START")
[ -n "$LONGEST" ] && [ -n "$TICKS" ] &&
  { [ "$LONGEST" -le "$SILENCE_TICKS" ] || [ $((LONGEST * SILENCE_SHARE)) -le "$TICKS" ]; } ||
  check_failed "the page's timer missed ${LONGEST:-?} ticks in a row of the other thread's clock while starting" \
    "(at most $SILENCE_TICKS, or a fifth of the start's ${TICKS:-?})"

# The helper page that built the page's first programs ahead: its outcome
# comes within its own bound (two minutes) of the page's request.
wait_match "$LOG" 'program warm-up: (built |the helper page was closed|no helper page)' 240 ||
  check_failed "the helper page that builds the page's programs ahead gave no outcome"
WARMED=$(grep -E 'program warm-up: (built |the helper page was closed|no helper page)' "$LOG" | head -n 1)
echo "helper page: ${WARMED#*program warm-up: }"
[[ "$WARMED" =~ built\ ([0-9]+)\ of\ ([0-9]+)\ programs ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] &&
  [ "${BASH_REMATCH[2]}" -gt 0 ] || check_failed "the helper page did not build every program of the page's list"
# The page heard of it: its first draws, held meanwhile (for a bounded
# time: a slow machine may pass it), go on.
wait_match "$LOG" '\[page\] \[lite\] first draws: the helper page was (done after|not done within) ' 60 ||
  check_failed "the page's first draws were not freed after its helper page's work"
grep -E '\[page\] \[lite\] first draws: ' "$LOG" | head -n 1 | sed 's/.*first draws: /first draws: /'
wait_web_processes "$HOST" 1 60 || check_failed "the helper page's web process outlived its work"
# The far wall: shown, or given up with its line and the flight going on.
OUTCOMES='\[page\] \[lite\] backdrop (wall shows |tile gave up on |wall dropped for this session|tile timeout: )'
wait_match "$LOG" "$OUTCOMES" "$WALL_BOUND" ||
  check_failed "the far wall neither showed nor was given up within $WALL_BOUND s of the warm-up's end"
OUTCOME=$(grep -nE "$OUTCOMES" "$LOG" | head -n 1)
if [ -n "$OUTCOME" ]; then
  echo "far wall: ${OUTCOME#*\[lite\] }"
  if [[ "$OUTCOME" != *"backdrop wall shows "* ]]; then
    goes_on_after "${OUTCOME%%:*}" || check_failed "the flight did not go on after the far wall was given up"
  fi
fi
BROKEN=$(grep -E '\[page\] \[lite\] backdrop tile (failed for |worker unavailable|worker refused|baker refused)' "$LOG" | head -n 1)
[ -z "$BROKEN" ] || check_failed "the tile baker broke: ${BROKEN#*\[lite\] }"

# --- 2. mesh and demo: each shows a picture, and its sky is painted
for ENGINE in mesh demo; do
  settings ",\"engine\":\"$ENGINE\""
  wait_for "$LOG" "[page] boot engine=$ENGINE" 60 || { check_failed "the page did not switch to $ENGINE"; continue; }
  BOOT=$(boot_epoch "$ENGINE")
  [ -n "$BOOT" ] || { check_failed "the observer did not see the $ENGINE page's boot"; continue; }
  PICTURE=$(screen_wait 300 screen_first_picture "$SCREEN" "$BOOT") ||
    { check_failed "$ENGINE showed nothing but the page's ground within 5 minutes of its boot"; continue; }
  # The tier-0 dome is painted between frames, in a share of each: on two
  # loaded cores its first, small picture took almost four minutes.
  SKY=$(screen_wait 420 screen_sky "$SCREEN" "$PICTURE") ||
    { check_failed "the $ENGINE engine's sky was still one flat colour 7 minutes after its first picture"; continue; }
  read -r _ PAINTED _ _ <<<"$SKY"
  echo "$ENGINE: first picture $((PICTURE - BOOT)) ms after its boot, sky painted $((PAINTED - PICTURE)) ms after that"
  # Five more seconds of frames, counted by the observer's reports; the sky stays painted.
  FROM=$(count "$LOG" "[page] PROBE frames s=")
  wait_count "$LOG" "[page] PROBE frames s=" 60 $((FROM + 5)) || check_failed "$ENGINE stopped drawing"
  read -r _ _ _ AGAIN <<<"$(screen_sky "$SCREEN" "$PICTURE")"
  [ "${AGAIN:-0}" = 0 ] || check_failed "the $ENGINE engine's sky showed its flat colour again in $AGAIN samples after it was painted"
done

finish
