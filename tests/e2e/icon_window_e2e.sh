#!/usr/bin/env bash
# The desktop's icon window over a wallpaper host, as most desktops run one
# (tests/e2e/session.sh with its icon-window variants):
#   1. a see-through one (an alpha channel under picom): the host sits
#      beneath it, the scene moves beneath it with its icons drawn on top,
#      the icons keep their clicks, and nothing is paused;
#   2. one that maps later and lowers itself below the host: the host goes
#      back beneath it;
#   3. pcmanfm's opaque one: said once in the log by its program, the host
#      paused as on a covered monitor, and resumed once it is gone;
#   4. with two monitors under the host (the span mode's one host over
#      both), an opaque one over one monitor only: said once by its
#      program, and the host draws on, seen on the other monitor;
#   5. pcmanfm over both monitors, a window on each: together they hide all
#      of the host, which pauses; said once for both.
# Every wait is bounded; nothing is timed.
set -u
BIN=${1:?usage: icon_window_e2e.sh path/to/calyvane path/to/page-folder path/to/icon-window}
PAGES=${2:?usage: icon_window_e2e.sh path/to/calyvane path/to/page-folder path/to/icon-window}
export SESSION_ICON_CLIENT=${3:?usage: icon_window_e2e.sh path/to/calyvane path/to/page-folder path/to/icon-window}
DATA=$(mktemp -d /tmp/calyvane-icons-e2e-XXXXXX)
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
  [ -f "$LOG" ] && { echo "----- host log (last 40 lines)"; tail -n 40 "$LOG"; }
  [ -f "$DATA/host.out" ] && { echo "----- host output (last 20 lines)"; tail -n 20 "$DATA/host.out"; }
  [ -f "${SESSION_DIR:-}/icons.log" ] && { echo "----- icon program"; tail -n 10 "$SESSION_DIR/icons.log"; }
  xwininfo -root -children 2>/dev/null | sed -n '1,40p'
  exit 1
}

export SESSION_SCREEN=480x320 SESSION_MONITORS=single SESSION_TRAY=none SESSION_ICONS=see-through
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# below TOP_A TOP_B: TOP_A is lower in the root's stack than TOP_B.
below() {
  local order a b
  order=$(xwininfo -root -children | awk '/^ +0x/ {print $1}')  # top first
  a=$(echo "$order" | grep -nx "$1" | cut -d: -f1)
  b=$(echo "$order" | grep -nx "$2" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -gt "$b" ]
}
# wait_below WINDOW ICONS SECONDS
wait_below() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    below "$(session_top "$1")" "$(session_top "$2")" && return 0
    sleep 0.1
  done
  return 1
}
# wait_state paused|resumed SECONDS: the host's latest pause decision.
wait_state() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -oE "wallpaper (paused|resumed)" "$LOG" | tail -n 1 | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}
# latest_state: the host's latest pause decision, paused or resumed.
latest_state() { grep -oE "wallpaper (paused|resumed)" "$LOG" | tail -n 1 | sed 's/wallpaper //'; }
# shot X Y W H FILE: that part of the screen as the user sees it.
shot() { import -window root -crop "${3}x${4}+${1}+${2}" +repage "$5" 2>/dev/null; }
# pixel X Y: the colour at that point of the screen, as "r,g,b".
pixel() {
  import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p' | head -n 1
}

mkdir -p "$DATA/appdata"
echo '{"scene":{"seed":"icons","parallax":false}}' >"$SETTINGS"
grep -q "mapped 0x.* composited" "$SESSION_DIR/icons.log" || fail "the icon window was not drawn under a compositor"
ICONS=$SESSION_ICON_WINDOW

# scene_moves X Y W H: two pictures of that part of the screen differ
# within 30 seconds.
scene_moves() {
  local i diff
  shot "$@" "$DATA/a.png" || return 1
  for ((i = 0; i < 30; i++)); do
    sleep 1
    shot "$@" "$DATA/b.png"
    diff=$(compare -metric AE "$DATA/a.png" "$DATA/b.png" null: 2>&1 | sed 's/ .*//')
    [ "${diff%%.*}" -gt 50 ] 2>/dev/null && return 0
  done
  return 1
}

# --- 1. beneath the see-through icon window
"$BIN" --wallpaper-host --rect=0,0,480,320 --webview2 "--wallpaper-dir=$PAGES" "--settings=$SETTINGS" \
  --seed=icons >"$DATA/host.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")
wait_for "$LOG" "WebKitGTK web view set up OK" 30 || fail "the web view was not set up"
wait_for "$LOG" "SCENE seed=" 150 || fail "the page never drew"
WID=$(sed -n 's/.*created host = \(0x[0-9a-f]*\).*/\1/p' "$LOG" | head -n 1)
[ -n "$WID" ] || fail "no host window id in the log"
wait_below "$WID" "$ICONS" 5 || fail "the host is not beneath the icon window"
# The scene moves in an icon-free part of the screen (two pictures differ)...
scene_moves 200 80 160 120 || fail "the scene does not move beneath the see-through icon window"
# ...and the icons are drawn over it.
[ "$(pixel 40 40)" = "224,160,32" ] || fail "no icon on top of the scene: $(pixel 40 40)"
# The icons keep their clicks.
xdotool mousemove 40 120 click 1
wait_for "$SESSION_DIR/icons.log" "click 40 120" 10 || fail "the click did not reach the icon"
grep -q "wallpaper paused" "$LOG" && fail "the host paused beneath a see-through icon window"

# --- 2. an icon window mapped later that lowers itself goes back above the host
session_icons_stop
SESSION_ICON_ARGS=--lower session_icons_start see-through || fail "the second icon window did not appear"
wait_for "$SESSION_DIR/icons.log" "mapped 0x" 10 || fail "the second icon window was not drawn"
wait_below "$WID" "$SESSION_ICON_WINDOW" 10 || fail "the host stayed above an icon window that lowered itself"

# --- 3. an opaque icon window: logged by its program, paused, resumed when gone
session_icons_stop
session_icons_start opaque || fail "pcmanfm's desktop window did not appear"
wait_below "$WID" "$SESSION_ICON_WINDOW" 10 || fail "the host is not beneath pcmanfm's window"
wait_for "$LOG" "desktop icons: the icon window of Pcmanfm is opaque" 10 || fail "the opaque icon window was not logged"
# The host's latest decision (a window mapping on the way may have paused it
# a moment before): paused, as on a covered monitor.
wait_state paused 10 || fail "the host was not paused beneath the opaque icon window"
grep "fs-diag:" "$LOG" | tail -n 1 | grep -q "raw=true type=DesktopCovered" || fail "the pause is not a covered monitor's"
[ "$(count "$LOG" "desktop icons: the icon window of Pcmanfm is opaque")" = 1 ] || fail "logged more than once"
session_icons_stop
wait_for "$LOG" "desktop icons: the icon window of Pcmanfm is gone or see-through" 10 || fail "its end was not logged"
wait_state resumed 15 || fail "the host did not resume once the icon window went"

# --- 4. two monitors under the host; an opaque icon window over the left one
# (the see-through program above counts as opaque for the moments its
# compositor is not yet running: only the lines from here on count)
session_monitors split || fail "cannot split the screen into two monitors"
FROM=$(($(wc -l <"$LOG") + 1))
since() { tail -n "+$FROM" "$LOG"; }
PART="desktop icons: the icon window of IconWindowTest is opaque"
GONE="desktop icons: the icon window of IconWindowTest is gone or see-through"
NAMED_BEFORE=$(count "$LOG" "$PART")
GONE_BEFORE=$(count "$LOG" "$GONE")
SESSION_ICON_ARGS=--area=0,0,240x320 session_icons_start opaque-stand-in || fail "the stand-in did not appear"
wait_below "$WID" "$SESSION_ICON_WINDOW" 10 || fail "the host is not beneath the icon window over one monitor"
wait_count "$LOG" "$PART" 10 $((NAMED_BEFORE + 1)) || fail "the icon window over one monitor was not named"
# The decision that came with the naming stands: nothing was found covering
# the host, so it draws on, and the scene moves on the right monitor.
scene_moves 300 80 160 120 || fail "the scene stopped on the monitor without an icon window"
[ "$(latest_state)" = resumed ] || fail "the host paused with one of its two monitors showing it"
since | grep -q "fs-diag:.*raw=true" && fail "the host counted itself covered"
[ "$(since | grep -cF "$PART")" = 1 ] || fail "named more than once"
session_icons_stop
wait_count "$LOG" "$GONE" 10 $((GONE_BEFORE + 1)) || fail "its end was not logged"

# --- 5. pcmanfm over both monitors: a window on each, all of the host hidden
FROM=$(($(wc -l <"$LOG") + 1))
session_icons_start opaque || fail "pcmanfm's desktop windows did not appear"
# pcmanfm_desktops: its viewable desktop windows, one a line.
pcmanfm_desktops() {
  local w
  for w in $(xdotool search --onlyvisible --class pcmanfm 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DESKTOP && echo "$w"
  done
}
for ((i = 0; i < 100; i++)); do
  [ "$(pcmanfm_desktops | wc -l)" -ge 2 ] && break
  sleep 0.1
done
[ "$(pcmanfm_desktops | wc -l)" = 2 ] || fail "pcmanfm did not draw a window on each monitor"
for w in $(pcmanfm_desktops); do
  wait_below "$WID" "$w" 10 || fail "the host is not beneath pcmanfm's window $w"
done
wait_state paused 10 || fail "the host was not paused beneath pcmanfm's two windows"
grep "fs-diag:" "$LOG" | tail -n 1 | grep -q "raw=true type=DesktopCovered" || fail "the pause is not a covered monitor's"
[ "$(since | grep -cF "desktop icons: the icon window of Pcmanfm is opaque")" = 1 ] || fail "not named once for two windows"
session_icons_stop
wait_state resumed 15 || fail "the host did not resume once pcmanfm went"
echo "icon window e2e: ok"
