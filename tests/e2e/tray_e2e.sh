#!/usr/bin/env bash
# The tray in a desktop session of its own (tests/e2e/session.sh), started
# before any tray host, as at a login: the icon appears once the session's
# StatusNotifier watcher and tray host start, goes when they go, and comes
# back with the next watcher. That one (a small watcher of the test's own)
# reports the item it reads the menu from: the menu reads in English, its
# Pause item pauses and turns into Resume, Settings... shows the popup,
# Settings window opens it expanded, and Quit runs the graceful exit to
# code 0 with a clean session and no icon folder left in the temporary
# folder.
set -u
BIN=${1:?usage: tray_e2e.sh path/to/calyvane path/to/calyvane_sn_watcher}
WATCHER=${2:?usage: tray_e2e.sh path/to/calyvane path/to/calyvane_sn_watcher}
DATA=$(mktemp -d /tmp/calyvane-tray-e2e-XXXXXX)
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
  for f in "$DATA"/*.log "$DATA"/*.out; do
    [ -f "$f" ] || continue
    echo "----- $f (last 40 lines)"
    tail -n 40 "$f"
  done
  exit 1
}

# The session's bus, its tray host started later.
SESSION_TRAY=late
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"


mkdir -p "$DATA/appdata" "$DATA/tmp"
printf '{"ui_language":"en","firstRunShown":true}\n' >"$DATA/appdata/calyvane-settings.json"
TMPDIR="$DATA/tmp" "$BIN" >"$DATA/app.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/app.log" "📡 Starting event loop..." 60 || fail "the application never reached its event loop"
wait_for "$DATA/app.log" "no tray host on this desktop yet" 20 || fail "the tray did not notice there is no host yet"

# Whether the session's watcher lists the application's item.
item_registered() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredSNIEntries 2>/dev/null |
    grep -q "/org/ayatana/NotificationItem/main"
}

# The tray host starts late: the icon appears on it.
session_tray_start wait || fail "the session's tray host did not start"
wait_for "$DATA/app.log" "tray host found: the tray icon is shown" 30 || fail "the icon did not follow the late tray host"
for ((i = 0; i < 100; i++)); do item_registered && break; sleep 0.2; done
item_registered || fail "the session's watcher does not list the icon"

# The watcher and its host go: the icon goes with them.
session_tray_stop
wait_for "$DATA/app.log" "tray host gone: the tray icon is hidden until one comes back" 30 ||
  fail "the icon did not go with the tray host"

# The next watcher gets the icon again; it reports where to read its menu.
"$WATCHER" >"$DATA/watcher.out" 2>&1 &
PIDS+=($!)
wait_for "$DATA/watcher.out" "READY" 20 || fail "the watcher did not take its name"
wait_for "$DATA/watcher.out" "ITEM " 30 || fail "the tray icon did not register with the next watcher"
read -r _ ITEM_BUS ITEM_PATH < <(grep "^ITEM " "$DATA/watcher.out" | head -n 1)

MENU=$(gdbus call --session --dest "$ITEM_BUS" --object-path "$ITEM_PATH" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | grep -o "'/[^']*'" | tr -d "'")
[ -n "$MENU" ] || fail "the item exports no menu"

layout() {
  gdbus call --session --dest "$ITEM_BUS" --object-path "$MENU" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'
}
# The labels of the menu, one a line, in menu order.
labels() { layout | grep -o "'label': <'[^']*'>" | sed "s/'label': <'\(.*\)'>/\1/"; }
# The dbusmenu id of the entry labelled $1.
item_id() { layout | grep -oE "\(([0-9]+), \{[^}]*'label': <'$1'>" | head -n 1 | grep -oE '^\([0-9]+' | tr -d '('; }
# The application rebuilds its menu when its state changes (new entry ids):
# an id read just before a rebuild is tried again with the new layout.
click() {
  local id i
  for ((i = 0; i < 20; i++)); do
    id=$(item_id "$1")
    [ -n "$id" ] && gdbus call --session --dest "$ITEM_BUS" --object-path "$MENU" \
      --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "clicking $1 failed; the menu reads $(labels | tr '\n' '|')"
}
expect_labels() {
  local want="$1" got i
  for ((i = 0; i < 50; i++)); do
    got=$(labels | tr '\n' '|')
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  fail "menu reads '$got', not '$want'"
}

# In the space mode the hosts run, so the desktop item detaches them.
expect_labels "Settings...|Settings window|Pause|New universe|Detach from desktop|Quit|"

click "Pause"
wait_for "$DATA/app.log" "Tray pause toggled: user_paused=true" 20 || fail "Pause did not pause"
expect_labels "Settings...|Settings window|Resume|New universe|Detach from desktop|Quit|"
wait_field scene.userPaused true 5 || fail "scene.userPaused is not stored"

click "Settings..."
# Seen once is shown: the window manager reparents a window it maps for the
# first time, which unmaps it for a moment, so a second look may miss it.
shown=0
for ((i = 0; i < 100; i++)); do
  xdotool search --onlyvisible --name '^Calyvane - Настройки$' >/dev/null 2>&1 && { shown=1; break; }
  sleep 0.1
done
[ "$shown" = 1 ] || fail "Settings... did not show the popup"

click "Settings window"
wait_for "$DATA/app.log" "✓ Mode changed to: Expanded" 20 || fail "Settings window did not open the expanded window"
xdotool search --onlyvisible --name '^Calyvane - Настройки$' >/dev/null 2>&1 || fail "the expanded window is not shown"

ls "$DATA"/tmp/calyvane-tray-*/*.png >/dev/null 2>&1 || fail "the tray icon was not written to a folder of the temporary folder"
click "Quit"
wait_exit "$APP" 30 || fail "Quit did not end the application"
[ "$EXIT_CODE" = 0 ] || fail "exit code $EXIT_CODE after Quit"
grep -qF "👋 === Calyvane Shutdown Complete ===" "$DATA/app.log" || fail "Quit did not run the graceful exit"
left=$(find "$DATA/tmp" -mindepth 1 -maxdepth 1 -name 'calyvane-tray-*')
[ -z "$left" ] || fail "the tray icon's folder is left after Quit: $left"
[ "$(settings_field session.cleanShutdown)" = true ] || fail "session.cleanShutdown is not true after Quit"
echo "tray end-to-end: ok"
