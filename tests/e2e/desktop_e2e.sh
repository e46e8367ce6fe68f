#!/usr/bin/env bash
# The real application on a virtual display (in a desktop session of its own, tests/e2e/session.sh):
# a first start logs the seven setup steps, opens the first-run popup and
# answers a command from its page through the real IPC; SIGTERM ends it with
# code 0 and a clean session; kill -9 makes the next start take the unclean
# path; a second launch hands over to the running one, which shows its popup.
# Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: desktop_e2e.sh path/to/calyvane [hooks|nohooks]}
HOOKS=${2:-nohooks}
DATA=$(mktemp -d /tmp/calyvane-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$DATA"/run*.log; do
    [ -f "$f" ] || continue
    echo "----- $f (last 40 lines)"
    tail -n 40 "$f"
  done
  exit 1
}

# Two monitors of 1280x800, the output's on the right, and the session's
# tray panel along the bottom of it.
SESSION_SCREEN=2560x800
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
session_tray_host_registered true 20 || fail "the session's tray host did not start"

# work_area: "X Y W H" of the output's monitor less what the panels keep
# (the desktop's work area, as the window manager sets it, over that
# monitor). Waits (bounded) for the tray panel to have taken its strip.
work_area() {
  local mon wa i
  mon=$(xrandr --listmonitors | awk '/CV-OUT/ {print $3}')
  for ((i = 0; i < 100; i++)); do
    wa=$(xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f1-4 | tr -d ' ')
    [ "${wa##*,}" -lt "${SESSION_SCREEN#*x}" ] && break
    sleep 0.1
  done
  # monitor "W/mmxH/mm+X+Y", work area "x,y,w,h": their intersection.
  awk -v m="$mon" -v a="$wa" 'BEGIN {
    split(m, p, /[\/x+]/); mw = p[1]; mh = p[3]; mx = p[5]; my = p[6]
    split(a, q, ","); ax = q[1]; ay = q[2]; aw = q[3]; ah = q[4]
    x = mx > ax ? mx : ax; y = my > ay ? my : ay
    r = (mx + mw < ax + aw ? mx + mw : ax + aw); b = (my + mh < ay + ah ? my + mh : ay + ah)
    print x, y, r - x, b - y }'
}
read -r WA_X WA_Y WA_W WA_H < <(work_area)
[ "$WA_H" -lt 800 ] || fail "the tray panel keeps no strip of the work area"


# popup_visible SECONDS: a mapped window titled exactly "Calyvane - Настройки" exists.
popup_visible() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    xdotool search --onlyvisible --name '^Calyvane - Настройки$' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_app() {
  "$BIN" >"$DATA/$1.log" 2>&1 &
  APP=$!
  PIDS+=("$APP")
}


# --- 1. first start. In a build with test hooks its page starts the player
# on a short clip of the library, which the graceful exit must stop.
if [ "$HOOKS" = hooks ]; then
  mkdir -p "$DATA/local/local_videos"
  ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p \
    "$DATA/local/local_videos/clip.mp4" || fail "ffmpeg could not make the clip"
  export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id: 91001, cmd: 'mpv_launch',
    args: {videoPath: '$DATA/local/local_videos/clip.mp4'}}));
}"
fi
start_app run1
unset CALYVANE_TEST_PAGE_SCRIPT
wait_for "$DATA/run1.log" "📡 Starting event loop..." 60 || fail "first start never reached the event loop"
for n in 1 2 3 4 5 6 7; do
  grep -qF "[Step $n/7]" "$DATA/run1.log" || fail "Step $n/7 not logged"
done
grep -qF "👋 First run — opening the settings window once" "$DATA/run1.log" || fail "no first-run line"
popup_visible 20 || fail "the first-run popup is not on screen"
# The compact popup sits 12 pixels from the bottom-right corner of the
# primary monitor's work area (above the tray panel), at its default 780x660.
# The window is placed just after it is shown: its place is read until it
# settles there (bounded).
want="Position: $((WA_X + WA_W - 12 - 780)),$((WA_Y + WA_H - 12 - 660))"
for ((i = 0; i < 100; i++)); do
  WIN=$(xdotool search --onlyvisible --name '^Calyvane - Настройки$' | head -n 1)
  geometry=$(xdotool getwindowgeometry "$WIN" 2>/dev/null)
  grep -q "$want" <<<"$geometry" && grep -q "Geometry: 780x660" <<<"$geometry" && break
  sleep 0.1
done
grep -q "$want" <<<"$geometry" && grep -q "Geometry: 780x660" <<<"$geometry" ||
  fail "the popup is not in the work-area corner ($want): $geometry"
# The popup carries the application's 16x16 icon (width, height, then ARGB
# pixels); xprop prints the icon either as numbers or drawn as text ("Icon (16 x 16):").
xprop -id "$WIN" _NET_WM_ICON 2>/dev/null | grep -qE '= 16, 16, |Icon \(16 x 16\)' ||
  fail "the popup has no window icon"
# Whatever the page asks first (the built front end reads its settings; the
# placeholder page asks for the settings path), it is answered.
wait_match "$DATA/run1.log" "IPC call answered command=[a-z_]+ window=settings ok=true" 90 ||
  fail "the popup's page got no answer through the IPC"
# The page paints a moment after it answers: wait (bounded) for a screen
# that shows a colour of its own, neither the bare display's black nor an
# unpainted window's white.
painted=0
for ((i = 0; i < 30; i++)); do
  import -window root "$DATA/shot.png" || fail "screenshot failed"
  painted=$(convert "$DATA/shot.png" -format %c histogram:info:- | grep -vcE '#000000|#FFFFFF' || true)
  [ "${painted:-0}" -gt 0 ] && break
  sleep 0.5
done
[ "${painted:-0}" -gt 0 ] || fail "the screenshot is blank"

if [ "$HOOKS" = hooks ]; then
  wait_for "$DATA/run1.log" "command=mpv_launch window=settings ok=true" 30 || fail "the player did not start"
  MPV_PID=$(grep -o "MPV process started, PID: [0-9]*" "$DATA/run1.log" | grep -o "[0-9]*$" | head -n 1)
  [ -n "$MPV_PID" ] || fail "the player's process id was not logged"
fi
# The space scene's host runs beside the popup; the exit must end it too.
wait_for "$DATA/run1.log" "spawned wallpaper-host (pid" 60 || fail "no wallpaper host was started"
HOST_PID=$(sed -n 's/.*spawned wallpaper-host (pid \([0-9]*\)).*/\1/p' "$DATA/run1.log" | tail -n 1)
[ -n "$HOST_PID" ] || fail "the host's process id was not logged"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
[ "$EXIT_CODE" = 0 ] || fail "exit code $EXIT_CODE after SIGTERM"
[ "$(settings_field session.cleanShutdown)" = true ] || fail "session.cleanShutdown is not true after SIGTERM"
grep -qF "👋 === Calyvane Shutdown Complete ===" "$DATA/run1.log" || fail "SIGTERM did not run the graceful exit"
grep -qE "Restored [0-9]+/[0-9]+ monitor wallpapers" "$DATA/run1.log" || fail "the exit did not put the wallpapers back"
if [ "$HOOKS" = hooks ]; then
  grep -qF "✅ MPV backend stopped" "$DATA/run1.log" || fail "the exit did not stop the player"
  kill -0 "$MPV_PID" 2>/dev/null && fail "the player outlived the application"
fi
# A host that has ended may stay a zombie until its guard is reaped: only a
# live one counts.
host_state=$(ps -o stat= -p "$HOST_PID" 2>/dev/null | tr -d ' ')
[ -z "$host_state" ] || [[ "$host_state" == Z* ]] || fail "the wallpaper host outlived the application"

# --- 2. killed: the next start takes the unclean path. In a build with test
# hooks its pages also probe the asset protocol and the navigation policy:
# a picture inside the asset scope loads, one outside does not, and leaving
# the application's own pages is refused.
if [ "$HOOKS" = hooks ]; then
  mkdir -p "$DATA/local/thumbnails" "$DATA/outside"
  convert -size 4x4 xc:red "$DATA/local/thumbnails/in.png"
  convert -size 4x4 xc:red "$DATA/outside/out.png"
  export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  const report = (name) => window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id: 90000 + name.length, cmd: name}));
  const probe = (path, name) => new Promise((done) => {
    const img = new Image();
    img.onload = () => { report(name + '_loaded'); done(); };
    img.onerror = () => { report(name + '_refused'); done(); };
    img.src = 'asset://localhost/' + encodeURIComponent(path);
  });
  probe('$DATA/local/thumbnails/in.png', 'probe_inside')
    .then(() => probe('$DATA/outside/out.png', 'probe_outside'))
    .then(() => report('plugin:autostart|enable'))
    .then(() => report('diagnostics_bundle'))
    .then(() => new Promise((done) => {
      // An event a page emits reaches the pages that listen to it.
      const previous = window.__calyvane_ipc_receive;
      window.__calyvane_ipc_receive = (raw) => {
        const m = typeof raw === 'string' ? JSON.parse(raw) : raw;
        if (m && m.kind === 'event' && m.handler === 777 && m.event === 'probe-ping' && m.payload.n === 1) {
          report('probe_event_received');
          done();
        }
        return previous ? previous(raw) : undefined;
      };
      const post = (id, cmd, args) => window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id, cmd, args}));
      post(95001, 'plugin:event|listen', {event: 'probe-ping', handler: 777});
      setTimeout(() => post(95002, 'plugin:event|emit', {event: 'probe-ping', payload: {n: 1}}), 100);
    }))
    .then(() => new Promise((done) => setTimeout(done, 200)))
    .then(() => { location.href = 'http://127.0.0.1:45999/elsewhere'; });
}"
  export XDG_CONFIG_HOME="$DATA/xdg"
  # The diagnostics archive goes to a Downloads folder of the test's own.
  mkdir -p "$DATA/xdg" "$DATA/downloads"
  printf 'XDG_DOWNLOAD_DIR="%s/downloads"\n' "$DATA" >"$DATA/xdg/user-dirs.dirs"
fi
start_app run2
unset CALYVANE_TEST_PAGE_SCRIPT XDG_CONFIG_HOME
wait_for "$DATA/run2.log" "📡 Starting event loop..." 60 || fail "second start never reached the event loop"
grep -qF "SESSION: Normal startup" "$DATA/run2.log" || grep -qF "SESSION: Detected rapid restart" "$DATA/run2.log" ||
  fail "a start after a clean end did not report it"
grep -qF "First run" "$DATA/run2.log" && fail "the first-run popup opened a second time"
if [ "$HOOKS" = hooks ]; then
  wait_for "$DATA/run2.log" "command=probe_inside_loaded window=settings" 30 || fail "a file inside the asset scope did not load"
  wait_for "$DATA/run2.log" "command=probe_outside_refused window=settings" 30 || fail "a file outside the asset scope was served"
  wait_for "$DATA/run2.log" "navigation refused window=settings uri=http://127.0.0.1:45999/elsewhere" 30 ||
    fail "the settings window left the application's pages"
  wait_for "$DATA/run2.log" "command=plugin:autostart|enable window=settings ok=true" 30 || fail "autostart was not enabled"
  wait_for "$DATA/run2.log" "command=probe_event_received window=settings" 30 || fail "an emitted event did not reach its listener"
  # The archive describes the session's two monitors, the output's first.
  wait_for "$DATA/run2.log" "command=diagnostics_bundle window=settings ok=true" 30 || fail "no diagnostics archive"
  archive=$(ls "$DATA"/downloads/calyvane-diagnostics-*.zip 2>/dev/null | head -n 1)
  [ -n "$archive" ] || fail "the diagnostics archive is not in the Downloads folder"
  unzip -p "$archive" environment.json >"$DATA/environment.json" || fail "environment.json missing from the archive"
  node -e 'const m=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")).monitors;
    const same=(r,want)=>["x","y","w","h"].every((k)=>r[k]===want[k]);
    process.exit(m.rects.length===2&&same(m.rects[0],{x:1280,y:0,w:1280,h:800})&&
      same(m.rects[1],{x:0,y:0,w:1280,h:800})&&same(m.virtualScreen,{x:0,y:0,w:2560,h:800})?0:1)' \
    "$DATA/environment.json" ||
    fail "environment.json does not describe the display: $(cat "$DATA/environment.json")"
  grep -qxF "Exec=\"$(readlink -f "$BIN")\"" "$DATA/xdg/autostart/calyvane.desktop" ||
    fail "the autostart entry does not start this program"
fi
kill -9 "$APP"
wait_exit "$APP" 10 || fail "kill -9 did not end the application"

start_app run3
wait_for "$DATA/run3.log" "📡 Starting event loop..." 60 || fail "start after kill -9 never reached the event loop"
grep -qF "SESSION: Detected unclean shutdown - restoring wallpapers" "$DATA/run3.log" || fail "unclean end not detected"
grep -qF "✅ [Step 2/7] Recovery complete (previous_clean_shutdown: false)" "$DATA/run3.log" ||
  fail "recovery did not report previous_clean_shutdown: false"
FIRST=$APP

# --- 3. a second launch hands over to the running instance
xdotool search --onlyvisible --name '^Calyvane - Настройки$' >/dev/null 2>&1 && fail "popup visible before the second launch"
start_app second
SECOND=$APP
wait_exit "$SECOND" 30 || fail "the second launch did not end"
[ "$EXIT_CODE" = 0 ] || fail "the second launch ended with $EXIT_CODE"
grep -qF "Step 1/7" "$DATA/second.log" && fail "the second launch ran its setup"
wait_for "$DATA/run3.log" "a second launch handed over to this instance" 20 || fail "the first instance was not told"
popup_visible 20 || fail "the first instance did not show its popup"

kill -TERM "$FIRST"
wait_exit "$FIRST" 30 || fail "SIGTERM did not end the first instance"
[ "$EXIT_CODE" = 0 ] || fail "exit code $EXIT_CODE after SIGTERM"
echo "desktop end-to-end: ok"
