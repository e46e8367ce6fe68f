#!/usr/bin/env bash
# A wallpaper host whose page never gets to its first frame (its script
# never returns), on a virtual display in a desktop session of its own: from
# the window's first map on, the monitor shows the web view's dark ground
# rgb(5,10,21), never another colour of the host's own.
# Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: host_ground_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-host-ground-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
LOG="$DATA/local/logs/wallpaper-host.log"
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$LOG" ] && { echo "----- host log (last 30 lines)"; tail -n 30 "$LOG"; }
  [ -f "$DATA/host.out" ] && { echo "----- host output (last 20 lines)"; tail -n 20 "$DATA/host.out"; }
  exit 1
}

SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

mkdir -p "$DATA/pages"
cat >"$DATA/pages/wallpaper.html" <<'HTML'
<!doctype html><html><head><script>for (;;) {}</script></head><body></body></html>
HTML

# pixel: the colour at the middle of the host's rectangle as the screen
# shows it, as #RRGGBB (ImageMagick names some colours instead of giving
# their components: the hexadecimal form is always there).
pixel() {
  import -window root -crop "1x1+320+200" -depth 8 txt:- 2>/dev/null | grep -oE '#[0-9A-Fa-f]{6}' | head -n 1 |
    tr 'a-f' 'A-F'
}
BEFORE=$(pixel)

"$BIN" --wallpaper-host --rect=0,0,640,400 --webview2 "--wallpaper-dir=$DATA/pages" >"$DATA/host.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")

# Sampled from the first map until the web view is set up and a while after
# (its page never paints): every sample that is not the bare screen must be
# the dark ground.
SEEN=()
MAPPED=
for ((i = 0; i < 300; i++)); do
  if [ -z "$MAPPED" ] && xdotool search --onlyvisible --name '^Calyvane Wallpaper Host$' >/dev/null 2>&1; then
    MAPPED=$i
  fi
  if [ -n "$MAPPED" ]; then
    c=$(pixel)
    [ -n "$c" ] && SEEN+=("$c")
    # The web view set up and some samples after it: enough.
    grep -qF "WebKitGTK web view set up OK" "$LOG" 2>/dev/null && [ $((i - MAPPED)) -ge 20 ] && break
  fi
  kill -0 "$HOST" 2>/dev/null || fail "the host ended"
  sleep 0.1
done
[ -n "$MAPPED" ] || fail "the host window was never mapped"
grep -qF "WebKitGTK web view set up OK" "$LOG" || fail "the web view was not set up"
for c in "${SEEN[@]}"; do
  [ "$c" = "$BEFORE" ] && continue  # the moment before the first draw
  [ "$c" = "#050A15" ] || fail "the host's window showed $c before its page's first frame, not #050A15 (rgb 5,10,21)"
done
[ "${SEEN[-1]}" = "#050A15" ] || fail "the host's window shows ${SEEN[-1]}, not the dark ground #050A15"
echo "host ground end-to-end: ok (${#SEEN[@]} samples)"
