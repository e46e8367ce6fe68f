#!/usr/bin/env bash
# An application update through the whole running application, on a session
# bus and a virtual display of its own (a desktop session
# of its own, test-hook builds only). The application runs from an install
# root laid out as "<root>/<version>/calyvane" with "<root>/current" naming
# it; a loopback server serves the update manifest and a package signed here
# with minisign; a small notification server shows the toasts and clicks
# them, a small StatusNotifier watcher hosts the tray.
#
# First the package on the server is corrupted: the click on the toast's
# install action downloads it, the signature check refuses it, a failure
# toast follows, and "current" and the running application are left alone.
# Then the right package is served and the tray's install item installs it:
# the teardown records a clean shutdown, "current" names the new version,
# and the new version (a script standing in for its binary) starts once the
# old process has ended. Every wait is bounded.
set -u
BIN=${1:?usage: update_e2e.sh calyvane calyvane_sn_watcher calyvane_notification_server}
WATCHER=${2:?usage: update_e2e.sh calyvane calyvane_sn_watcher calyvane_notification_server}
NOTIFIER=${3:?usage: update_e2e.sh calyvane calyvane_sn_watcher calyvane_notification_server}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d /tmp/calyvane-update-e2e-XXXXXX)
DATA="$WORK/data"
ROOT="$WORK/install"
SERVE="$WORK/serve"
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_REQUIRE_TEST_DATA_DIR=1
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out "$DATA"/app.log; do
    [ -f "$f" ] || continue
    echo "----- $f (last 40 lines)"
    tail -n 40 "$f"
  done
  exit 1
}

# The session's bus without its tray: the test's own watcher reports the
# item it reads the menu from.
SESSION_TRAY=none
source "$HERE/session.sh"


# --- the install root: this build as the running version.
CURRENT=$(node -p 'require(process.argv[1]).version' "$HERE/../../src/manifest/app_manifest.json")
NEW=99.0.0
mkdir -p "$ROOT/$CURRENT" "$DATA/appdata" "$SERVE"
# The application finds its install root through its own path: a hard link
# (or a copy on another file system) is a binary of its own there.
ln "$BIN" "$ROOT/$CURRENT/calyvane" 2>/dev/null || cp "$BIN" "$ROOT/$CURRENT/calyvane" || fail "cannot lay out the install root"
ln -s "$CURRENT" "$ROOT/current"

# --- the new version's package: its "binary" records that it started.
mkdir -p "$WORK/package"
printf '#!/bin/sh\necho "started $0" >>"%s"\n' "$WORK/new-version-started" >"$WORK/package/calyvane"
chmod 755 "$WORK/package/calyvane"
tar -czf "$WORK/good.tar.gz" -C "$WORK/package" . || fail "tar failed"
minisign -G -W -p "$WORK/key.pub" -s "$WORK/key.sec" >/dev/null || fail "minisign could not make a key"
minisign -S -s "$WORK/key.sec" -m "$WORK/good.tar.gz" -x "$WORK/good.minisig" \
  -t "$(printf 'timestamp:%s\tfile:calyvane-%s.tar.gz\tversion:%s' "$(date +%s)" "$NEW" "$NEW")" >/dev/null ||
  fail "minisign could not sign the package"
# The same package with one byte changed in the middle.
cp "$WORK/good.tar.gz" "$WORK/bad.tar.gz"
SIZE=$(stat -c %s "$WORK/bad.tar.gz")
printf '\x5a' | dd of="$WORK/bad.tar.gz" bs=1 seek=$((SIZE / 2)) conv=notrunc status=none
cmp -s "$WORK/good.tar.gz" "$WORK/bad.tar.gz" && printf '\xa5' | dd of="$WORK/bad.tar.gz" bs=1 seek=$((SIZE / 2)) conv=notrunc status=none
cp "$WORK/bad.tar.gz" "$SERVE/calyvane-$NEW.tar.gz"

# --- the loopback server: files of $SERVE, with their lengths.
node -e '
const http = require("http"), fs = require("fs"), path = require("path");
const root = process.argv[1];
const server = http.createServer((req, res) => {
  const file = path.join(root, path.basename(decodeURIComponent(req.url.split("?")[0])));
  fs.readFile(file, (err, body) => {
    console.log(req.method + " " + req.url + " " + (err ? 404 : 200));
    if (err) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, {"Content-Length": body.length});
    res.end(body);
  });
});
server.listen(0, "127.0.0.1", () => console.log("PORT " + server.address().port));
' "$SERVE" >"$WORK/server.out" 2>&1 &
PIDS+=($!)
wait_for "$WORK/server.out" "PORT " 20 || fail "the update server did not start"
PORT=$(grep -m1 '^PORT ' "$WORK/server.out" | cut -d' ' -f2)
node -e '
const fs = require("fs");
const [out, version, url, sig] = process.argv.slice(1);
fs.writeFileSync(out, JSON.stringify({version, notes: "Release " + version,
  platforms: {"linux-x86_64": {url, signature: fs.readFileSync(sig, "utf8")}}}));
' "$SERVE/latest.json" "$NEW" "http://127.0.0.1:$PORT/calyvane-$NEW.tar.gz" "$WORK/good.minisig"

# --- the desktop's services of the session.
"$NOTIFIER" >"$WORK/notifications.out" 2>&1 &
PIDS+=($!)
wait_for "$WORK/notifications.out" "READY" 20 || fail "the notification server did not take its name"
"$WATCHER" >"$WORK/watcher.out" 2>&1 &
PIDS+=($!)
wait_for "$WORK/watcher.out" "READY" 20 || fail "the watcher did not take its name"

printf '{"ui_language":"en","firstRunShown":true}\n' >"$DATA/appdata/calyvane-settings.json"
export CALYVANE_UPDATE_ENDPOINT="http://127.0.0.1:$PORT/latest.json"
CALYVANE_UPDATE_PUBKEY=$(tail -n 1 "$WORK/key.pub")
export CALYVANE_UPDATE_PUBKEY
export CALYVANE_TEST_UPDATE_CHECK_AFTER=1
"$ROOT/current/calyvane" >"$DATA/app.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/app.log" "📡 Starting event loop..." 60 || fail "the application never reached its event loop"

# --- the check finds the new version and shows the toast with its action.
wait_for "$DATA/app.log" "update available: $NEW" 60 || fail "the check did not find $NEW"
wait_for "$WORK/notifications.out" "	Calyvane update available	Version $NEW — click to install	default,install" 20 ||
  fail "no update toast with its install action"
TOAST=$(grep -m1 "	Calyvane update available	" "$WORK/notifications.out" | cut -f1 | cut -d' ' -f2)

# --- a click on the toast: the corrupted package is refused.
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method com.calyvane.test.Notifications.Invoke "$TOAST" install >/dev/null || fail "the toast could not be clicked"
wait_for "$DATA/app.log" "installing $NEW" 20 || fail "the toast's click did not start the install"
wait_for "$DATA/app.log" "install failed: " 60 || fail "the corrupted package was not refused"
wait_for "$WORK/notifications.out" "	Update failed	" 20 || fail "no failure toast"
grep -q "^GET /calyvane-$NEW.tar.gz 200" "$WORK/server.out" || fail "the package was never downloaded"
[ "$(readlink "$ROOT/current")" = "$CURRENT" ] || fail "a refused package moved current to $(readlink "$ROOT/current")"
[ -e "$ROOT/$NEW" ] && fail "a refused package was unpacked"
kill -0 "$APP" 2>/dev/null || fail "a refused package ended the application"
grep -qF "Teardown before update install" "$DATA/app.log" && fail "a refused package ran the teardown"
[ -e "$WORK/new-version-started" ] && fail "a refused package started"

# --- the right package, installed from the tray's item.
cp "$WORK/good.tar.gz" "$SERVE/calyvane-$NEW.tar.gz.part" && mv "$SERVE/calyvane-$NEW.tar.gz.part" "$SERVE/calyvane-$NEW.tar.gz"
wait_for "$WORK/watcher.out" "ITEM " 30 || fail "the tray icon did not register"
read -r _ ITEM_BUS ITEM_PATH < <(grep "^ITEM " "$WORK/watcher.out" | head -n 1)
MENU=$(gdbus call --session --dest "$ITEM_BUS" --object-path "$ITEM_PATH" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | grep -o "'/[^']*'" | tr -d "'")
[ -n "$MENU" ] || fail "the tray item exports no menu"
layout() {
  gdbus call --session --dest "$ITEM_BUS" --object-path "$MENU" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'
}
item_id() { layout | grep -oE "\(([0-9]+), \{[^}]*'label': <'$1'>" | head -n 1 | grep -oE '^\([0-9]+' | tr -d '('; }
installs() { grep -c "installing $NEW" "$DATA/app.log"; }
# The menu is rebuilt when its state changes (new entry ids): a click on an
# id read just before a rebuild reaches no item, and is made again on the
# new layout.
CLICKED=
for ((i = 0; i < 50 && ! CLICKED; i++)); do
  ID=$(item_id "Install update $NEW")
  if [ -n "$ID" ] && gdbus call --session --dest "$ITEM_BUS" --object-path "$MENU" \
    --method com.canonical.dbusmenu.Event -- "$ID" clicked '<int32 0>' 0 >/dev/null 2>&1; then
    for ((j = 0; j < 50; j++)); do
      [ "$(installs)" -ge 2 ] && CLICKED=1 && break
      kill -0 "$APP" 2>/dev/null || break
      sleep 0.1
    done
  else
    sleep 0.2
  fi
done
[ -n "$CLICKED" ] || fail "the tray item \"Install update $NEW\" did not start an install; the menu reads $(layout | grep -o "'label': <'[^']*'>" | tr '\n' ' ')"

wait_exit "$APP" 90 || fail "the install did not end the old version"
[ "$EXIT_CODE" = 0 ] || fail "exit code $EXIT_CODE after the install"
grep -qF "Teardown before update install" "$DATA/app.log" || fail "the teardown did not run"
[ "$(settings_field session.cleanShutdown)" = true ] || fail "session.cleanShutdown is not true after the install"
[ "$(readlink "$ROOT/current")" = "$NEW" ] || fail "current names $(readlink "$ROOT/current"), not $NEW"
[ -x "$ROOT/$NEW/calyvane" ] || fail "the new version was not unpacked"
[ -x "$ROOT/$CURRENT/calyvane" ] || fail "the old version was removed"
wait_for "$WORK/new-version-started" "started $ROOT/current/calyvane" 20 || fail "the new version did not start"
echo "update end-to-end: ok"
