#!/usr/bin/env bash
# The wallpaper content end to end (in a desktop session of its own, test-hook
# build): the application started in the "local" mode with a last video in
# its library plays it at start in the real mpv (asked over its control
# socket), and a switch to "space" from the settings page stops the player
# and has the hosts reconciled; started again in the "video" mode, the last
# online video is resolved and streamed from a loopback server. Every wait
# is bounded; nothing is retried.
set -u
BIN=${1:?usage: wallpaper_mode_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-wp-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
# The player's control socket goes to a folder of this run's own.
export XDG_RUNTIME_DIR="$DATA/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset CALYVANE_LEGACY_WALLPAPER
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  [ -n "${MPV_PID:-}" ] && kill -9 "$MPV_PID" 2>/dev/null
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$DATA"/run*.log; do
    [ -f "$f" ] || continue
    echo "----- $f (last 60 lines)"
    tail -n 60 "$f"
  done
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

MPV=$(command -v mpv) || fail "mpv is not installed"
# The virtual display has no GPU: the real player draws through X11 there
# and plays no sound (everything else on its command line stays as given).
cat >"$DATA/mpv" <<WRAP
#!/bin/sh
for a in "\$@"; do
  shift
  case "\$a" in
    --vo=gpu) set -- "\$@" --vo=x11 ;;
    *) set -- "\$@" "\$a" ;;
  esac
done
exec "$MPV" --ao=null "\$@"
WRAP
chmod +x "$DATA/mpv"
export CALYVANE_MPV_PATH="$DATA/mpv"

# A short clip in the library folder, and the settings of a run that left
# the "local" mode with it.
mkdir -p "$DATA/local/local_videos" "$DATA/appdata"
CLIP="$DATA/local/local_videos/loop.mp4"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v mpeg4 "$CLIP" ||
  fail "could not make the clip"
printf '{"firstRunShown":true,"appMode":"local","lastLocalVideo":{"localPath":"%s"}}' "$CLIP" \
  >"$DATA/appdata/calyvane-settings.json"

# ask_player.py SOCKET [end]: prints what the player plays, asked over its
# control socket; with "end" it then lets the clip run to its end.
cat >"$DATA/ask_player.py" <<'PY'
import json, socket, sys, time
deadline = time.time() + 5
while True:
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(5)
    try:
        s.connect(sys.argv[1])
        break
    except OSError as e:
        s.close()
        if time.time() > deadline:
            print("connect: %s" % e, file=sys.stderr)
            sys.exit(1)
        time.sleep(0.1)
s.sendall(b'{"command":["get_property","path"],"request_id":4242}\n')
if len(sys.argv) > 2 and sys.argv[2] == "end":
    s.sendall(b'{"command":["set_property","loop-file","no"]}\n')
    s.sendall(b'{"command":["seek",100,"absolute"]}\n')
buf = b""
deadline = time.time() + 5
while time.time() < deadline:
    buf += s.recv(4096)
    for line in buf.split(b"\n"):
        try:
            m = json.loads(line)
        except ValueError:
            continue
        if m.get("request_id") == 4242:
            print(m.get("data"))
            sys.exit(0)
sys.exit(1)
PY

# The settings page switches to the space scene once the player reports the
# end of the clip, which only the test's own request over the player's
# channel brings about (the clip loops otherwise).
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  const post = (id, cmd, args) => window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id, cmd, args}));
  const poll = () => post(96001, 'mpv_get_playback', {});
  let switched = false;
  const previous = window.__calyvane_ipc_receive;
  window.__calyvane_ipc_receive = (raw) => {
    const m = typeof raw === 'string' ? JSON.parse(raw) : raw;
    if (m && m.kind === 'reply' && m.id === 96001 && !switched) {
      if (m.value && m.value.ended === true) {
        switched = true;
        post(96002, 'set_app_mode', {mode: 'space'});
      } else {
        setTimeout(poll, 300);
      }
    }
    return previous ? previous(raw) : undefined;
  };
  poll();
}"

"$BIN" >"$DATA/run.log" 2>&1 &
APP=$!
PIDS+=("$APP")

wait_for "$DATA/run.log" "restoring local wallpaper on startup: $CLIP" 60 || fail "the start-up restore did not start"
wait_for "$DATA/run.log" "✅ MPV launched successfully" 60 || fail "the last video was not launched"
SOCKET=$(grep -oE "Using Named Pipes IPC: [^ ]+" "$DATA/run.log" | head -n 1 | sed 's/.*IPC: //')
MPV_PID=$(grep -oE "MPV process started, PID: [0-9]+" "$DATA/run.log" | head -n 1 | grep -oE '[0-9]+$')
[ -n "$SOCKET" ] && [ -n "$MPV_PID" ] || fail "no control socket or pid in the log"

# Ask the player itself what it plays.
PLAYING=$(python3 "$DATA/ask_player.py" "$SOCKET" end) || fail "the player did not answer over its channel"
[ "$PLAYING" = "$(readlink -f "$CLIP")" ] || fail "the player plays '$PLAYING', not the last video"

# The page's switch to the space scene, once the clip ended: stored, the
# player stopped, the hosts reconciled.
wait_for "$DATA/run.log" "IPC call answered command=set_app_mode window=settings ok=true" 60 ||
  fail "set_app_mode was not answered"
wait_for "$DATA/run.log" "⏹️  MPV stopped" 30 || fail "the switch to space did not stop the player"
for ((i = 0; i < 100; i++)); do kill -0 "$MPV_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$MPV_PID" 2>/dev/null && fail "mpv still runs after the switch to space"
# The pass that follows the switch starts the space scene's host.
wait_for "$DATA/run.log" "spawned wallpaper-host (pid" 30 || fail "the hosts were not reconciled"
grep -qF '"appMode": "space"' "$DATA/appdata/calyvane-settings.json" ||
  grep -qF '"appMode":"space"' "$DATA/appdata/calyvane-settings.json" || fail "appMode is not space"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"

# --- 2. mode "video" with a last online video: the page goes through yt-dlp
# (a stand-in that answers with a stream on a loopback server; only a
# test-hook build in test mode lets a loopback stream past the public-host
# guard) and the real player streams it.
export CALYVANE_REQUIRE_TEST_DATA_DIR=1
mkdir -p "$DATA/fakebin" "$DATA/www"
cp "$CLIP" "$DATA/www/stream.mp4"
python3 -u -m http.server --bind 127.0.0.1 --directory "$DATA/www" 0 >"$DATA/http.log" 2>&1 &
PIDS+=("$!")
wait_for "$DATA/http.log" "Serving HTTP on" 20 || fail "the loopback server did not start"
PORT=$(grep -oE "port [0-9]+" "$DATA/http.log" | head -n 1 | grep -oE '[0-9]+')
STREAM="http://127.0.0.1:$PORT/stream.mp4"
cat >"$DATA/fakebin/yt-dlp" <<FAKE
#!/bin/sh
case "\$1" in --version) echo 2026.01.01; exit 0 ;; --help) echo "Usage: yt-dlp"; exit 0 ;; esac
echo '{"id":"Cv7x0Q2aB9k","title":"Loop","duration":2,"url":"$STREAM","resolution":"160x120"}'
FAKE
chmod +x "$DATA/fakebin/yt-dlp"
PAGE="https://www.youtube.com/watch?v=Cv7x0Q2aB9k"
node -e 'const fs=require("fs");const f=process.argv[1];const s=JSON.parse(fs.readFileSync(f,"utf8"));
s.appMode="video";s.video={lastVideo:{id:"Cv7x0Q2aB9k",url:process.argv[2]}};fs.writeFileSync(f,JSON.stringify(s));' \
  "$DATA/appdata/calyvane-settings.json" "$PAGE"
unset CALYVANE_TEST_PAGE_SCRIPT
PATH="$DATA/fakebin:$PATH" "$BIN" >"$DATA/run2.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/run2.log" "restoring video wallpaper on startup: $PAGE" 60 || fail "the online restore did not start"
wait_for "$DATA/run2.log" "🌐 Resolving online video via yt-dlp: $PAGE" 30 || fail "the page was not resolved"
wait_for "$DATA/run2.log" "✅ Online video launched (res=160x120)" 60 || fail "the online video was not launched"
SOCKET=$(grep -oE "Using Named Pipes IPC: [^ ]+" "$DATA/run2.log" | head -n 1 | sed 's/.*IPC: //')
PLAYING=$(python3 "$DATA/ask_player.py" "$SOCKET") || fail "the online player did not answer over its channel"
[ "$PLAYING" = "$STREAM" ] || fail "the player plays '$PLAYING', not the resolved stream"

# --- 2b. the output's monitor changes (a RandR monitor set anew, which
# brings the toolkit no monitor signal of its own): the display monitor sees the
# change and the player's desktop window follows the monitor.
video_window_geometry() {
  local w
  w=$(xdotool search --name '^Calyvane video$' 2>/dev/null | head -n 1)
  [ -n "$w" ] || return 1
  xwininfo -id "$w" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}'
}
{ xrandr --delmonitor CV-OUT && xrandr --setmonitor CV-OUT 480/190x600/238+700+100 screen; } >/dev/null 2>&1 ||
  fail "cannot change the output's monitor"
wait_for "$DATA/run2.log" "Monitor configuration changed: " 20 || fail "the display monitor missed the monitor change"
wait_for "$DATA/run2.log" "Repositioning wallpaper (display change)" 20 || fail "the wallpaper was not repositioned"
for ((i = 0; i < 100; i++)); do
  [ "$(video_window_geometry)" = "480x600+700+100" ] && break
  sleep 0.1
done
[ "$(video_window_geometry)" = "480x600+700+100" ] ||
  fail "the player's window is at $(video_window_geometry), not over the changed monitor 480x600+700+100"

# --- 2c. the output's monitor deleted: the server gives the output a monitor
# of its own over the whole output, a change that comes as more than one
# notice; the player's window ends over that monitor, never on the deleted one.
xrandr --delmonitor CV-OUT >/dev/null 2>&1 || fail "cannot delete the output's monitor"
OUTPUT_MONITOR=$(xrandr --listmonitors | awk 'NR > 1 && $2 !~ /CV-NONE/ {print $3}' | head -n 1 |
  sed -E 's|^([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+)$|\1x\2+\3+\4|')
[ -n "$OUTPUT_MONITOR" ] || fail "the server gave the output no monitor of its own"
for ((i = 0; i < 150; i++)); do
  [ "$(video_window_geometry)" = "$OUTPUT_MONITOR" ] && break
  sleep 0.1
done
[ "$(video_window_geometry)" = "$OUTPUT_MONITOR" ] ||
  fail "the player's window is at $(video_window_geometry), not over the output's monitor $OUTPUT_MONITOR"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the second run"
echo "wallpaper_mode_e2e: 1 passed, 0 failed"
