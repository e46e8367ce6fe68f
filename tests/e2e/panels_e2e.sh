#!/usr/bin/env bash
# The settings popup's Space panel against the real application on a virtual
# display (in a desktop session of its own, in a build with test hooks): the
# first-run popup shows the panel, every command it sends on the way is
# answered by a real handler (or is one whose subsystem is not built yet), and
# dragging the speed slider writes the settings file once, with the final
# value. Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: panels_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-panels-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER
APP=

cleanup() {
  [ -n "$APP" ] && kill -9 "$APP" 2>/dev/null
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "----- $DATA/app.log (last 40 lines)"
  tail -n 40 "$DATA/app.log"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

SETTINGS="$DATA/appdata/calyvane-settings.json"

# The page marks its steps with calls of names no handler has; the log shows
# each as an answered call. The drag is ten input events in one go, so a
# loaded machine cannot stretch it past the write's 150 ms wait; it starts
# once the page's own start-up writes are in the store: the one-time level
# migration, and the language unless the page found it in its local storage
# (which it writes only after the store).
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  const mark = (name) => window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id: 97000 + name.length, cmd: name}));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let seq = 0;
  const pending = new Map();
  const previous = window.__calyvane_ipc_receive;
  window.__calyvane_ipc_receive = (raw) => {
    const m = typeof raw === 'string' ? JSON.parse(raw) : raw;
    if (m && m.kind === 'reply' && pending.has(m.id)) { pending.get(m.id)(m.value); pending.delete(m.id); }
    return previous ? previous(raw) : undefined;
  };
  const ask = (cmd, args) => new Promise((done) => {
    const id = 97500 + (seq++);
    pending.set(id, done);
    window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id, cmd, args}));
  });
  (async () => {
    let slider = null;
    for (let i = 0; i < 300 && !slider; i++) {
      slider = document.querySelector('.space-cards > .card:nth-child(4) input[type=range]');
      if (!slider) await sleep(100);
    }
    if (!slider) return mark('panels_no_slider');
    mark('panels_ready');
    let settled = false;
    let seen = '';
    for (let i = 0; i < 600 && !settled; i++) {
      const [migrated, language] = await Promise.all([ask('get_setting', {key: 'sceneLevelMigrated2'}), ask('get_setting', {key: 'ui_language'})]);
      settled = migrated === true && (typeof language === 'string' || !!localStorage.getItem('calyvane_language'));
      seen = String(migrated) + '_' + typeof language;
      if (!settled) await sleep(100);
    }
    if (!settled) return mark('panels_startup_writes_missing_' + seen.replace(/[^a-z0-9_]/gi, '_'));
    mark('panels_drag_start');
    for (let i = 1; i <= 10; i++) {
      slider.value = String(1 + i * 0.1);
      slider.dispatchEvent(new Event('input', {bubbles: true}));
    }
    mark('panels_drag_done');
  })();
}"

"$BIN" >"$DATA/app.log" 2>&1 &
APP=$!

wait_for "$DATA/app.log" "📡 Starting event loop..." 60 || fail "the application never reached the event loop"
wait_for "$DATA/app.log" "command=panels_ready window=settings" 60 || fail "the Space panel did not show its scene card"
wait_match "$DATA/app.log" "command=panels_(drag_done|startup_writes_missing) window=settings" 90 || fail "the drag did not run"
grep -qF "command=panels_startup_writes_missing" "$DATA/app.log" && fail "the page's start-up writes never reached the store"
# The write comes after the page's wait for the end of the drag; a second
# write of the same drag would follow within that wait.
wait_field scene.speed 2 30 || fail "scene.speed in the settings file is $(settings_field scene.speed), not the drag's last value 2"
sleep 0.5

# Every command the panel sent until now was answered by a handler, or is a
# command whose subsystem has not landed.
UNBUILT='get_app_mode|set_app_mode|get_video_settings|get_last_video|settings_window_mark_playback_guard|quit_app|sync_tray_language'
failed=$(grep -oE "command=[a-z_:|]+ window=settings ok=false" "$DATA/app.log" | sed -E 's/command=([^ ]+).*/\1/' |
  grep -vE "^(panels_[a-z_]+|$UNBUILT)$" | sort -u)
[ -z "$failed" ] || fail "commands of the panel failed: $failed"

writes=$(sed -n '/command=panels_drag_start /,$p' "$DATA/app.log" | grep -c "command=set_setting window=settings ok=true")
[ "$writes" = 1 ] || fail "the drag gave $writes store writes, not one"
speed=$(node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(s.scene&&s.scene.speed)' "$SETTINGS")
[ "$speed" = 2 ] || fail "scene.speed in the settings file is $speed, not the drag's last value 2"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
APP=
echo "panels end-to-end: ok"
