#!/usr/bin/env bash
# Another application going fullscreen over the real application on a virtual
# display in a session like a user's (tests/e2e/session.sh), whose window
# manager (openbox) marks fullscreen windows and the active window as
# desktops do. The "other application" is a separate mpv process asked for a
# fullscreen window.
#
#   fullscreen_e2e.sh BIN pause   policy "never": the host pauses its page
#                                 (its scene lines stop; its liveness beat
#                                 goes on, as a paused page's does) and
#                                 resumes it when the window closes; the
#                                 hosts stay loaded.
#   fullscreen_e2e.sh BIN unload  policy "always": the page's frame is put on
#                                 the desktop, the host is unloaded (its beat
#                                 and process end), and when the window
#                                 closes the host comes back and the user's
#                                 own wallpaper is put back; twice, since
#                                 every episode after the first lifts too.
#   fullscreen_e2e.sh BIN monitors two RandR monitors in "unique" mode, one
#                                 host each: the desktop keeps one picture for
#                                 all monitors, so the two per-monitor frames
#                                 are not placed, the user's wallpaper stays,
#                                 and the hosts still unload and come back.
#   fullscreen_e2e.sh BIN crash   policy "always": the application is
#                                 killed while the frame is on the desktop;
#                                 its next start takes the frame off and puts
#                                 the user's own picture back before it saves
#                                 the desktop's pictures again.
#
# The desktop's wallpaper settings, a light and a dark picture, live in the
# session's dconf database, where the test reads what the application put
# there: both pictures come back on every path. Every wait is bounded;
# nothing is retried.
set -u
BIN=${1:?usage: fullscreen_e2e.sh path/to/calyvane pause|unload|monitors|crash}
MODE=${2:?usage: fullscreen_e2e.sh path/to/calyvane pause|unload|monitors|crash}
DATA=$(mktemp -d /tmp/calyvane-fs-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
LOG="$DATA/app.log"
HOSTLOG="$DATA/local/logs/wallpaper-host.log"
PIDS=()
GAME=

cleanup() {
  [ -n "${FS_E2E_KEEP:-}" ] && cp -r "$DATA" "$FS_E2E_KEEP"
  [ -n "$GAME" ] && { kill -9 "$GAME" && wait "$GAME"; } 2>/dev/null
  for p in "${PIDS[@]}"; do { kill -9 "$p" && wait "$p"; } 2>/dev/null; done
  for p in $(pgrep -f -- "--settings=$DATA/" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$LOG" ] && { echo "----- application log (FULLSCREEN, WALLPAPER lines)"; grep -E "FULLSCREEN|WALLPAPER|стоп-кадр" "$LOG" | tail -n 40; }
  [ -f "$HOSTLOG" ] && { echo "----- host log (last 30 lines)"; tail -n 30 "$HOSTLOG"; }
  echo "----- desktop settings"; gsettings list-recursively org.gnome.desktop.background 2>&1 | grep picture
  exit 1
}

# A session like a user's (a small screen: the page draws in software): the
# desktop's pictures, a light and a dark one, live in its dconf database,
# where the test reads what the application put there.
SESSION_SCREEN=640x400
# The session's split monitors for the per-monitor mode; the others need the
# game to cover the whole spanned host, so one monitor.
[ "$MODE" = monitors ] || SESSION_MONITORS=single
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

running() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

live_hosts() { pgrep -f -- "--settings=$DATA/" 2>/dev/null; }

picture() { gsettings get org.gnome.desktop.background picture-uri 2>/dev/null; }

# own_pictures WHEN: both of the user's pictures and their position are the
# desktop's again, within a few seconds (the keys are written one by one).
own_pictures() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(session_picture picture-uri)" = "$SESSION_LIGHT_URI" ] &&
      [ "$(session_picture picture-uri-dark)" = "$SESSION_DARK_URI" ] &&
      [ "$(session_picture picture-options)" = zoom ] && return 0
    sleep 0.1
  done
  fail "$1: the user's own pictures are not back: light $(session_picture picture-uri)," \
    "dark $(session_picture picture-uri-dark), $(session_picture picture-options)"
}

# wait_picture TEXT SECONDS: the desktop's picture URI holds the text.
wait_picture() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    picture | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# wait_options TEXT SECONDS: the desktop's picture position is the text. The
# picture is written before its position, so a check right after the picture
# changed can fall between the two writes (a slower build, such as the
# sanitized one, often does).
wait_options() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ "$(gsettings get org.gnome.desktop.background picture-options 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The other application: a fullscreen window of a process of its own.
start_game() {
  mpv --no-config --idle=yes --force-window=yes --fs --vo=x11 --ao=null --title=calyvane-game \
    >"$DATA/game.log" 2>&1 &
  GAME=$!
}
stop_game() {
  kill -TERM "$GAME" 2>/dev/null
  wait_exit "$GAME" 10 || kill -9 "$GAME" 2>/dev/null
  GAME=
}

# --- 0. the user's own desktop pictures (the session's light and dark ones)
USER_PICTURE="${SESSION_LIGHT_URI#file://}"
mkdir -p "$DATA/appdata"
case "$MODE" in
  pause) SCENE='{"seed":"fs-e2e","unloadOnFullscreen":"never"}'; MONITOR_MODE=span ;;
  unload | crash) SCENE='{"seed":"fs-e2e","unloadOnFullscreen":"always"}'; MONITOR_MODE=span ;;
  monitors)
    # The session's two monitors, the one with the output on the right.
    SCENE='{"seed":"fs-e2e","unloadOnFullscreen":"always"}'; MONITOR_MODE=unique
    ;;
  *) fail "unknown mode $MODE" ;;
esac
echo "{\"firstRunShown\":true,\"wallpaperMonitorMode\":\"$MONITOR_MODE\",\"scene\":$SCENE}" \
  >"$DATA/appdata/calyvane-settings.json"
HOSTS=1
[ "$MODE" = monitors ] && HOSTS=2

# --- 1. the application starts its host(s); the page draws
"$BIN" >"$LOG" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$LOG" "Event-based fullscreen monitor started successfully" 90 || fail "the fullscreen monitor did not start"
wait_count "$LOG" "spawned wallpaper-host (pid" 90 "$HOSTS" || fail "the hosts were not started"
wait_count "$HOSTLOG" "SCENE seed=" 120 "$HOSTS" || fail "the page does not draw"

# One fullscreen episode: the window opens, the application announces it,
# and what follows depends on the mode.
episode() {
  local n=$1 scenes
  start_game
  wait_count "$LOG" "External fullscreen detected: FullscreenApp" 30 "$n" || fail "episode $n: the fullscreen window was not noticed"
  # The game fills the monitor it is on: that monitor's host pauses.
  wait_count "$HOSTLOG" "wallpaper paused (fullscreen / monitor-off / locked)" 20 "$n" ||
    fail "episode $n: the host did not pause its page"
  if [ "$MODE" = pause ]; then
    # The paused page draws nothing: no scene line for twice its period
    # (one already on its way may still arrive).
    scenes=$(count "$HOSTLOG" "SCENE seed=")
    sleep 7
    [ "$(count "$HOSTLOG" "SCENE seed=")" -le $((scenes + 1)) ] || fail "episode $n: the paused page still draws"
    [ "$(live_hosts | wc -l)" -ge 1 ] || fail "episode $n: the host was unloaded under the policy never"
    grep -qF "стоп-кадр" "$LOG" && fail "episode $n: a frame was requested under the policy never"
  else
    wait_count "$LOG" "wallpaper-host unloaded for a fullscreen app" 30 "$n" || fail "episode $n: the hosts were not unloaded"
    for ((i = 0; i < 100; i++)); do
      [ -z "$(live_hosts)" ] && break
      sleep 0.1
    done
    [ -z "$(live_hosts)" ] || fail "episode $n: hosts still run: $(live_hosts | tr '\n' ' ')"
    scenes=$(count "$HOSTLOG" "SCENE seed=")
    if [ "$MODE" != monitors ]; then
      wait_picture "$DATA/local/freeze/frame" 5 || fail "episode $n: the frame is not on the desktop: $(picture)"
      wait_options "'spanned'" 5 || fail "episode $n: the frame is not spread over the screen"
      grep -q '"freezeFrameActive": *true' "$DATA/appdata/calyvane-settings.json" || fail "episode $n: no record of the frame"
    else
      # Two frames named after their monitors, one desktop picture named
      # after the whole screen: no frame fits, so none is placed (a loaded
      # machine may not even have the frames in time; the end is the same).
      # When only one host's frame is there in time, that single frame is
      # spread over the whole screen, as a single frame always is.
      fate="ни один кадр не совпал с монитором \(2 кадров, 1 мониторов\)|страница не отдала кадр|стоп-кадр положен на стол"
      for ((i = 0; i < 200; i++)); do
        grep -qE "$fate" "$LOG" && break
        sleep 0.1
      done
      grep -qE "$fate" "$LOG" || fail "episode $n: the frames' fate was not reported"
      if grep -qF "стоп-кадр положен на стол" "$LOG"; then
        grep -qF "стоп-кадр положен на стол (1 шт.)" "$LOG" ||
          fail "episode $n: per-monitor frames were placed on the one picture"
        wait_picture "$DATA/local/freeze/frame" 5 || fail "episode $n: the single frame is not on the desktop: $(picture)"
        wait_options "'spanned'" 5 || fail "episode $n: the single frame is not spread over the screen"
      else
        picture | grep -qF "$USER_PICTURE" || fail "episode $n: the user's picture was replaced: $(picture)"
      fi
    fi
  fi
  [ "$MODE" = crash ] && return 0
  stop_game
  wait_count "$LOG" "Poll: External fullscreen ended" 20 "$n" || fail "episode $n: the end was not noticed"
  if [ "$MODE" = pause ]; then
    wait_count "$HOSTLOG" "wallpaper resumed (visible again)" 20 $((n + 1)) ||
      fail "episode $n: the host did not resume its page"
    scenes=$(count "$HOSTLOG" "SCENE seed=")
    wait_count "$HOSTLOG" "SCENE seed=" 30 $((scenes + 2)) || fail "episode $n: the page does not draw again"
  else
    wait_count "$LOG" "wallpaper-host reloading after the fullscreen app exited" 20 "$n" ||
      fail "episode $n: the hosts were not reloaded"
    wait_picture "$USER_PICTURE" 20 || fail "episode $n: the user's picture did not come back: $(picture)"
    wait_options "'zoom'" 20 || fail "episode $n: the picture's position did not come back"
    own_pictures "episode $n"
    for ((i = 0; i < 300; i++)); do
      [ "$(live_hosts | wc -l)" -ge "$HOSTS" ] && break
      sleep 0.1
    done
    [ "$(live_hosts | wc -l)" -ge "$HOSTS" ] || fail "episode $n: the hosts did not come back"
    # The page of a host started again draws (the unload mode only: its
    # second episode needs the frame of a page that runs again). A beat is
    # not enough: the page beats while it still warms up, before any frame.
    [ "$MODE" = unload ] || return 0
    wait_count "$HOSTLOG" "SCENE seed=" 120 $((scenes + HOSTS)) ||
      fail "episode $n: the reloaded page does not draw"
  fi
}

episode 1
[ "$MODE" = unload ] && episode 2

if [ "$MODE" = crash ]; then
  # The application dies with the frame on the desktop; the game ends too.
  kill -9 "$APP"
  wait_exit "$APP" 10 2>/dev/null || fail "the application did not die"
  stop_game
  picture | grep -qF "$DATA/local/freeze/frame" || fail "the frame left the desktop without the application: $(picture)"
  # The next start puts the user's own picture back, and saves that one.
  mv "$LOG" "$DATA/app-first.log"
  "$BIN" >"$LOG" 2>&1 &
  APP=$!
  PIDS+=("$APP")
  wait_for "$LOG" "Прошлый запуск оставил на столе стоп-кадр — возвращаю настоящие обои перед сохранением" 60 ||
    fail "the start did not see the frame left behind"
  wait_for "$LOG" "Wallpaper info persisted to settings" 30 || fail "the start did not save the desktop's pictures"
  picture | grep -qF "$USER_PICTURE" || fail "the start did not put the user's picture back: $(picture)"
  own_pictures "the start after the crash"
  grep -qF "own-light.png" "$DATA/appdata/calyvane-settings.json" || fail "the saved pictures lost the user's own"
  grep -qF "/freeze/frame" "$DATA/appdata/calyvane-settings.json" && fail "a frame was saved as the user's picture"
  grep -q '"freezeFrameActive": *false' "$DATA/appdata/calyvane-settings.json" || fail "the frame is still recorded"
fi

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
picture | grep -qF "$USER_PICTURE" || fail "the exit left another picture: $(picture)"
own_pictures "the exit"
echo "fullscreen e2e ($MODE): ok"
