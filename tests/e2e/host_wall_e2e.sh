#!/usr/bin/env bash
# The backdrop wall in the real wallpaper host, in a desktop session of its
# own (tests/e2e/session.sh):
# WebKitGTK gives the tile baker's worker no WebGL on an OffscreenCanvas, so
# the page bakes the wall itself between frames. The host shows the embedded
# page, served by the test asset server on loopback so the URL can carry the
# small-tile pin a software GPU bakes in seconds. The log must show the move
# to the page, a baked tile and the wall showing it, and no "WebGL is not
# available"; the screenshot's bright gas must hold no scatter of isolated
# dark pixels. Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: host_wall_e2e.sh path/to/calyvane path/to/calyvane_test_asset_server}
SERVER=${2:?usage: host_wall_e2e.sh path/to/calyvane path/to/calyvane_test_asset_server}
DATA=$(mktemp -d /tmp/calyvane-host-wall-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
LOG="$DATA/local/logs/wallpaper-host.log"
SETTINGS="$DATA/appdata/calyvane-settings.json"
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$LOG" ] && { echo "----- host log (last 60 lines)"; tail -n 60 "$LOG"; }
  # A page that has gone quiet: what its web process's threads are doing.
  echo "----- load: $(cut -d' ' -f1-3 /proc/loadavg)"
  for p in $(pgrep -P "${HOST:-0}" 2>/dev/null); do
    ps -L -o tid=,stat=,pcpu=,wchan:24=,comm= -p "$p" 2>/dev/null | sort -k3 -rn | head -n 12
  done
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"


mkdir -p "$DATA/appdata"
# No exotic bodies: their dark dust would read as dark pixels in the gas count.
echo '{"scene":{"seed":"e2e-wall","exotic":false}}' >"$SETTINGS"

"$SERVER" 0 >"$DATA/server.out" 2>&1 &
PIDS+=("$!")
wait_for "$DATA/server.out" "listening on" 10 || fail "the asset server did not start"
PORT=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$DATA/server.out")

"$BIN" --wallpaper-host --rect=0,0,640,400 --webview2 \
  "--wallpaper-url=http://127.0.0.1:$PORT/wallpaper.html?tile=128&flygas=always&warmlaps=0" \
  "--settings=$SETTINGS" --seed=e2e-wall >"$DATA/host.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")
wait_for "$LOG" "[page] boot engine=lite" 90 || fail "the page did not boot"
# Generous bounds: on a machine shared with other runs a software GPU's
# shader compiles take tens of seconds each, and the first tile is asked for
# only once the flight has run 3 s of its own time.
wait_for "$LOG" "[page] [lite] backdrop tile worker has no WebGL; tiles bake on the page between frames" 240 ||
  fail "the baker did not move to the page"
wait_match "$LOG" '\[page\] \[lite\] backdrop tile [a-z_]+#0: 128x72 peak=' 240 || fail "no tile was baked"
wait_for "$LOG" "[page] [lite] backdrop wall shows " 60 || fail "the wall does not show its tile"
! grep -qF "WebGL is not available" "$LOG" || fail "a line says WebGL is not available"

# The gas: a pixel much darker than the smooth bright gas on both sides of
# it is a speckle. A few come from stars and edges; a fault draws hundreds.
WID=$(sed -n 's/.*created host = \(0x[0-9a-f]*\).*/\1/p' "$LOG" | head -n 1)
[ -n "$WID" ] || fail "no host window id in the log"
# The gas fills the picture a while after the wall shows: the picture is
# taken again (for a bounded time) until there is enough gas to judge.
shot_gas() {
  convert "$DATA/shot.png" -depth 8 rgb:- | node -e '
  const px = require("fs").readFileSync(0);
  const w = 640, h = 400;
  const L = (x, y) => { const i = (y * w + x) * 3; return px[i] + px[i + 1] + px[i + 2]; };
  let gas = 0, dark = 0;
  for (let y = 2; y < h - 2; y++) for (let x = 4; x < w - 4; x++) {
    const ring = [L(x - 3, y), L(x + 3, y), L(x - 3, y - 1), L(x + 3, y + 1), L(x - 3, y + 1), L(x + 3, y - 1)];
    const lo = Math.min(...ring);
    if (lo < 45 || Math.max(...ring) > 1.5 * lo) continue;
    gas++;
    if (L(x, y) < 0.6 * lo) dark++;
  }
  console.log(gas, dark);'
}
GAS=0
for ((i = 0; i < 60; i++)); do
  [ "$i" = 0 ] || sleep 1
  import -window "$WID" "$DATA/shot.png" 2>/dev/null || fail "no screenshot"
  read -r GAS DARK < <(shot_gas)
  [ "${GAS:-0}" -gt 5000 ] && break
done
[ "${GAS:-0}" -gt 5000 ] || fail "too little bright gas in the picture to judge ($GAS pixels)"
[ $((DARK * 2000)) -le "$GAS" ] || fail "$DARK isolated dark pixels in $GAS pixels of bright gas"
echo "host wall e2e: ok ($DARK dark of $GAS gas pixels)"
