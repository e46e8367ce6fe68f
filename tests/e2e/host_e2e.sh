#!/usr/bin/env bash
# A wallpaper host on a virtual display (in a desktop session of its own, tests/e2e/session.sh): the
# real binary in its host role shows the space scene from the page folder in
# a desktop-type window that the X server keeps below an ordinary window; a
# settings change reaches the page within the poll period; a killed web
# process is reloaded once, a second kill ends the host with the web-process
# status. Every wait is bounded, and generously: a loaded machine may take
# minutes over a page's boot. A gesture the host gave to a page that was then
# reloaded (the frame watchdog reloads a page a loaded machine starved past
# its limit) is given again to the new page.
set -u
BIN=${1:?usage: host_e2e.sh path/to/calyvane path/to/page-folder}
PAGES=${2:?usage: host_e2e.sh path/to/calyvane path/to/page-folder}
DATA=$(mktemp -d /tmp/calyvane-host-e2e-XXXXXX)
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
  [ -f "$DATA/host.out" ] && { echo "----- host output (last 20 lines)"; tail -n 20 "$DATA/host.out"; }
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"


web_processes() { host_web_processes "$HOST"; }

# The log from the page's last boot on.
since_boot() {
  local at
  at=$(grep -nF "[page] boot engine=" "$LOG" | tail -n 1 | cut -d: -f1)
  sed -n "${at:-1},\$p" "$LOG"
}

# live: the page of the last boot is past its start-up and draws (its scene
# lines begin once its warm-up is over): its main thread takes messages
# again. A page the host is already reloading (its watchdog or a dead web
# process) is not live, whatever it still logs.
live() {
  local after
  after=$(since_boot)
  grep -qF "SCENE seed=" <<<"$after" && ! grep -qE "reloading the (wallpaper )?page" <<<"$after"
}

mkdir -p "$DATA/appdata"
echo '{"scene":{"seed":"e2e-one","parallax":true}}' >"$SETTINGS"

# --- 1. the host starts and shows the page
"$BIN" --wallpaper-host --rect=0,0,640,400 --webview2 "--wallpaper-dir=$PAGES" "--settings=$SETTINGS" \
  --seed=e2e-one >"$DATA/host.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")
wait_for "$LOG" "WebKitGTK web view set up OK" 30 || fail "the web view was not set up"
wait_for "$LOG" "[page] boot engine=" 120 || fail "the page did not boot"
wait_for "$LOG" "[page] [seed-thumb] scheduled for e2e-one" 240 || fail "the settings did not reach the page"
grep -qF "wallpaper source: bundled-dir nav_url=calyvane://wallpaper/wallpaper.html?seed=e2e-one" "$LOG" ||
  fail "unexpected page source"

WID=$(sed -n 's/.*created host = \(0x[0-9a-f]*\).*/\1/p' "$LOG" | head -n 1)
[ -n "$WID" ] || fail "no host window id in the log"
xprop -id "$WID" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DESKTOP || fail "not a desktop-type window"
xprop -id "$WID" _NET_WM_STATE | grep -q _NET_WM_STATE_BELOW || fail "not kept below"
xprop -id "$WID" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "listed in the taskbar"
xwininfo -id "$WID" | grep -q "Width: 640" || fail "wrong width"
# The rectangle is relative to the monitors' origin, the left monitor's
# corner (it has no output; the output's monitor is on the right).
xwininfo -id "$WID" | grep -q "Absolute upper-left X:  0$" && xwininfo -id "$WID" | grep -q "Absolute upper-left Y:  0$" ||
  fail "the host is not at the monitors' origin: $(xwininfo -id "$WID" | grep Absolute | tr -s ' ' | tr '\n' ' ')"

# --- 2. an ordinary window stacks above the host
xmessage -geometry 200x80+700+500 ordinary >/dev/null 2>&1 &
PIDS+=("$!")
ORDINARY=
for ((i = 0; i < 100 && ${#ORDINARY} == 0; i++)); do
  ORDINARY=$(xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null | head -n 1)
  [ -n "$ORDINARY" ] || sleep 0.1
done
[ -n "$ORDINARY" ] || fail "the ordinary window did not appear"
# xwininfo lists the root's children from the top of the stack down; each
# window is in its window manager's frame.
ORDER=$(xwininfo -root -children | awk '/^ +0x/ {print $1}')
POS_HOST=$(echo "$ORDER" | grep -nx "$(session_top "$WID")" | cut -d: -f1)
POS_ORDINARY=$(echo "$ORDER" | grep -nx "$(session_top "$ORDINARY")" | cut -d: -f1)
[ -n "$POS_HOST" ] && [ -n "$POS_ORDINARY" ] || fail "windows missing from the tree"
[ "$POS_ORDINARY" -lt "$POS_HOST" ] || fail "the host is not below the ordinary window ($POS_HOST vs $POS_ORDINARY)"

# --- 3. the scene is drawn: the host's picture is not one flat colour
COLOURS=0
for ((i = 0; i < 90 && ${COLOURS:-0} <= 16; i++)); do
  [ "$i" = 0 ] || sleep 2
  import -window "$WID" "$DATA/shot.png" 2>/dev/null || fail "no screenshot"
  COLOURS=$(convert "$DATA/shot.png" -format '%k' info: 2>/dev/null)
done
[ "${COLOURS:-0}" -gt 16 ] || fail "the host shows a blank picture ($COLOURS colours)"

# --- 4. a settings change reaches the page within the poll period
PUSHES=$(count "$LOG" "settings pushed to wallpaper (store change)")
echo '{"scene":{"seed":"e2e-two","parallax":true}}' >"$SETTINGS"
wait_count "$LOG" "settings pushed to wallpaper (store change)" 3 $((PUSHES + 1)) || fail "the change was not pushed"
# The page's own reaction waits for its busy frame loop on a loaded machine.
wait_for "$LOG" "[page] [seed-thumb] scheduled for e2e-two" 120 || fail "the change did not reach the page"
# A new seed reloads the page: the page of the new seed has booted (and
# listens to the host) before anything is sent to it or killed.
wait_for "$LOG" "[page] boot engine=lite seed=e2e-two " 120 || fail "the page did not boot with the new seed"

# --- 5. Ctrl with the wheel and a Ctrl double click on the bare desktop reach the page
# They go to a live page; if it is reloaded all the same before the gesture
# arrives (the log shows its next boot), the new page gets them again. A
# page that takes a gesture late (its main thread busy) still counts.
got() { [ "$(count "$LOG" "[page] [gesture] page received ctrlwheel")" -gt "$GOT" ]; }
GOT=$(count "$LOG" "[page] [gesture] page received ctrlwheel")
for ((attempt = 1; ; attempt++)); do
  for ((i = 0; i < 3000; i++)); do
    got && break 2
    live && break
    kill -0 "$HOST" 2>/dev/null || fail "the host ended while its page started: $(grep -F FATAL "$LOG" | tail -n 1)"
    sleep 0.1
  done
  live || fail "the page of the last boot never drew"
  BOOTS=$(count "$LOG" "[page] boot engine=")
  WHEELS=$(count "$LOG" "gesture spike: posted ctrlwheel")
  DBLS=$(count "$LOG" "gesture spike: posted ctrldbl")
  xdotool mousemove 200 150 keydown ctrl click 5 keyup ctrl
  wait_count "$LOG" "gesture spike: posted ctrlwheel" 10 $((WHEELS + 1)) || fail "no wheel gesture"
  xdotool mousemove 210 160 keydown ctrl click --repeat 2 --delay 80 1 keyup ctrl
  wait_count "$LOG" "gesture spike: posted ctrldbl" 10 $((DBLS + 1)) || fail "no double-click gesture"
  for ((i = 0; i < 1200; i++)); do
    got && break 2
    [ "$(count "$LOG" "[page] boot engine=")" -gt "$BOOTS" ] && break
    sleep 0.1
  done
  [ "$(count "$LOG" "[page] boot engine=")" -gt "$BOOTS" ] || fail "the page did not get the gesture"
  [ "$attempt" -lt 3 ] || fail "the page was reloaded three times before a gesture reached it"
  echo "the page was reloaded before the gesture reached it: again to the new page"
done

# --- 6. the web process dies: one reload, then the end
WEB=$(web_processes | head -n 1)
[ -n "$WEB" ] || fail "no web process found"
BOOTS=$(count "$LOG" "[page] boot engine=")
kill -9 "$WEB"
wait_for "$LOG" "renderer process died - reloading the page in place" 10 || fail "no reload after the first death"
wait_count "$LOG" "[page] boot engine=" 120 $((BOOTS + 1)) || fail "the page did not boot again"
WEB=$(web_processes | head -n 1)
[ -n "$WEB" ] || fail "no web process after the reload"
kill -9 "$WEB"
wait_exit "$HOST" 20 || fail "the host did not end after the second death"
[ "$EXIT_CODE" = 73 ] || fail "exit status $EXIT_CODE, expected 73 (code 3763)"
grep -qF "FATAL: renderer died AGAIN after an in-place reload (2 strikes); exiting 3763 so the supervisor respawns" \
  "$LOG" || fail "no FATAL line"
echo "host e2e: ok"
