#!/usr/bin/env bash
# The space scene in the real wallpaper host as a user gets it: no pins in the
# page address, software OpenGL, a desktop session of its own
# (tests/e2e/session.sh). The page is the bundled page folder with one
# observer placed first in its head (page_probe.js beside this script: it
# watches the page's messages to the host and reports what it saw as page log
# lines, "[page] PROBE ..."; it changes nothing the page does).
#
# One host start; the settings file then switches the engine, as the settings
# panel does:
#   1. lite, from the start:
#      - no frame of the host's paint colour (magenta) is on screen from the
#        window's map to the page's first frame: the screen is sampled over
#        and over until the first frame is reported;
#      - the page's own timer keeps beating while it warms up: between the
#        page's start and its first frame, a clock on a thread of its own
#        (a worker's timer) never runs more than SILENCE_TICKS ticks without
#        a beat of the page's timer on the page's thread (counted, not timed);
#      - the far wall shows (its tile baked on the page) within 3 minutes of
#        the first frame;
#   2. mesh, then demo: each draws, and its sky is not one flat colour (the
#      screenshot's brightness, smoothed over star-sized specks, varies).
# Every wait is bounded; nothing is retried; no time is asserted.
set -u
BIN=${1:?usage: host_scene_e2e.sh path/to/calyvane path/to/page-folder}
PAGES=${2:?usage: host_scene_e2e.sh path/to/calyvane path/to/page-folder}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DATA=$(mktemp -d /tmp/calyvane-host-scene-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
# The web view's own storage (the engine choice the page keeps among it)
# stays with this run.
export XDG_DATA_HOME="$DATA/xdg-data" XDG_CACHE_HOME="$DATA/xdg-cache"
LOG="$DATA/local/logs/wallpaper-host.log"
SETTINGS="$DATA/appdata/calyvane-settings.json"
W=640
H=360
# A clock tick is 250 ms: 40 ticks is a page that held its thread for 10 s.
# The longest single task before the first frame is the first build of the
# planet surface program, which cannot be split: about 1.5 s on an idle
# machine; on two cores shared with the rest of the suite the longest
# silence reached 25 ticks. A page that bakes or warms up in one piece holds
# its thread for tens of seconds to minutes.
SILENCE_TICKS=40
PIDS=()
FAILS=()

cleanup() {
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

# The page folder with the observer first in its head.
mkdir -p "$DATA/appdata" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
cp -r "$PAGES" "$DATA/page" || fail "cannot copy the page folder"
cp "$HERE/page_probe.js" "$DATA/page/page_probe.js"
sed -i 's|<head>|<head><script src="/page_probe.js"></script>|' "$DATA/page/wallpaper.html"
grep -qF 'page_probe.js' "$DATA/page/wallpaper.html" || fail "the observer is not in the page"

settings() { echo "{\"scene\":{\"seed\":\"e2e-scene\"$1}}" >"$SETTINGS.tmp" && mv "$SETTINGS.tmp" "$SETTINGS"; }
settings ""

# Samples the screen's host area until the page's first frame is reported
# (or the bound passes), and prints: samples, samples showing magenta, the
# most magenta pixels in one sample.
sample_screen() {
  node - "$LOG" "$W" "$H" "$1" <<'EOF'
const { execFileSync } = require('child_process');
const fs = require('fs');
const [log, w, h, bound] = process.argv.slice(2).map((v, i) => (i ? Number(v) : v));
const started = Date.now();
const framed = () => { try { return fs.readFileSync(log, 'utf8').includes('[page] PROBE first-frame'); } catch { return false; } };
let samples = 0, magenta = 0, most = 0, after = 0;
// One more sample once the first frame is reported: what stood on screen
// while the report travelled is still judged.
while (Date.now() - started < bound * 1000 && after < 2) {
  if (framed()) after++;
  let px;
  try {
    px = execFileSync('import', ['-silent', '-window', 'root', '-crop', `${w}x${h}+0+0`, '-depth', '8', 'rgb:-'],
      { maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch { continue; }
  samples++;
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
  let n = 0;
  for (let i = 0; i + 2 < px.length; i += 3) if (px[i] > 200 && px[i + 1] < 60 && px[i + 2] > 200) n++;
  if (n > 0.005 * w * h) magenta++;
  most = Math.max(most, n);
}
console.log(samples, magenta, most);
EOF
}

# The brightness of the host window, smoothed over specks of up to a few
# pixels (stars), as a standard deviation in 0..1; and its mean.
sky_spread() {
  import -silent -window "$WID" "$DATA/$1.png" 2>/dev/null || { echo "0 0"; return; }
  convert "$DATA/$1.png" -colorspace gray -statistic median 9x9 -format '%[fx:standard_deviation] %[fx:mean]' info: \
    2>/dev/null || echo "0 0"
}

# --- 1. lite, from the host's start
"$BIN" --wallpaper-host --rect=0,0,$W,$H --webview2 "--wallpaper-dir=$DATA/page" "--settings=$SETTINGS" \
  --seed=e2e-scene >"$DATA/host.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")
# A software renderer on a small, busy machine takes minutes to the first frame.
read -r SAMPLES MAGENTA MOST < <(sample_screen 420)
echo "screen samples before the first frame: $SAMPLES ($MAGENTA with magenta, at most $MOST pixels)"
grep -qF "[page] PROBE first-frame" "$LOG" 2>/dev/null || fail "the page drew no frame"
grep -qF "[page] boot engine=lite" "$LOG" || fail "the page did not boot the lite engine"
[ "${SAMPLES:-0}" -gt 0 ] || check_failed "no screen sample was taken"
[ "${MAGENTA:-1}" = 0 ] || check_failed "the host's paint colour was on screen in $MAGENTA of $SAMPLES samples"

wait_for "$LOG" "[page] PROBE warm-up clock-ticks=" 30 || fail "the observer did not report the warm-up"
WARM=$(grep -F "[page] PROBE warm-up clock-ticks=" "$LOG" | head -n 1)
echo "warm-up: ${WARM#*PROBE }"
LONGEST=$(sed -n 's/.*longest-silence=\([0-9]*\).*/\1/p' <<<"$WARM")
[ -n "$LONGEST" ] && [ "$LONGEST" -le "$SILENCE_TICKS" ] ||
  check_failed "the page's timer missed ${LONGEST:-?} ticks in a row of the other thread's clock while warming up" \
    "(at most $SILENCE_TICKS)"

wait_for "$LOG" "[page] [lite] backdrop wall shows " 180 ||
  check_failed "the far wall did not show within 3 minutes of the first frame"

WID=$(sed -n 's/.*created host = \(0x[0-9a-f]*\).*/\1/p' "$LOG" | head -n 1)
[ -n "$WID" ] || fail "no host window id in the log"

# --- 2. mesh and demo: each draws a sky that is not flat
for ENGINE in mesh demo; do
  FRAMES=$(count "$LOG" "[page] PROBE first-frame")
  settings ",\"engine\":\"$ENGINE\""
  wait_for "$LOG" "[page] boot engine=$ENGINE" 60 || { check_failed "the page did not switch to $ENGINE"; continue; }
  wait_count "$LOG" "[page] PROBE first-frame" 180 $((FRAMES + 1)) || { check_failed "$ENGINE drew no frame"; continue; }
  # Five more seconds of frames, counted by the observer's reports.
  SECONDS_DRAWN=$(count "$LOG" "[page] PROBE frames s=")
  wait_count "$LOG" "[page] PROBE frames s=" 60 $((SECONDS_DRAWN + 5)) || check_failed "$ENGINE stopped drawing"
  read -r SPREAD MEAN < <(sky_spread "$ENGINE")
  echo "$ENGINE sky: brightness spread $SPREAD, mean $MEAN"
  awk -v s="${SPREAD:-0}" 'BEGIN { exit !(s > 0.01) }' || check_failed "the $ENGINE engine's sky is flat (spread $SPREAD)"
done

finish
