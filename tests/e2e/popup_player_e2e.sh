#!/usr/bin/env bash
# The settings popup driving the real application on a virtual display (run by
# a desktop session of its own, in a build with test hooks): a drag of the Space
# panel's speed slider reaches the settings file in one write, after the
# page's wait for the drag to end; then a clip of the library, made
# here with ffmpeg, is played from the Local panel in the real mpv, and the
# footer's position advances with the player's. Every wait is bounded;
# nothing is retried.
set -u
BIN=${1:?usage: popup_player_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-popup-player-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG=debug
export CALYVANE_LOG_COLOR=0
# The player's control socket goes to a folder of this run's own.
export XDG_RUNTIME_DIR="$DATA/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset CALYVANE_LEGACY_WALLPAPER
LOG="$DATA/app.log"
SETTINGS="$DATA/appdata/calyvane-settings.json"
APP=

cleanup() {
  [ -n "$APP" ] && { kill -9 "$APP" && wait "$APP"; } 2>/dev/null
  [ -n "${MPV_PID:-}" ] && kill -9 "$MPV_PID" 2>/dev/null
  for p in $(pgrep -f -- "--settings=$DATA/" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "----- page marks"
  grep -oE "command=pp_[a-z0-9_]+" "$LOG" | tail -n 20
  echo "----- $LOG (last 40 lines)"
  tail -n 40 "$LOG"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# The page's mark of a given prefix, without the prefix ("" when none yet).
mark() { grep -oE "command=$1[a-z0-9_]* window=settings" "$LOG" | head -n 1 | sed -E "s/command=$1([^ ]*) .*/\1/"; }

MPV=$(command -v mpv) || fail "mpv is not installed"
# The virtual display has no GPU: the real player draws there in software,
# on its own command line as the application gives it, and plays no sound.
cat >"$DATA/mpv" <<WRAP
#!/bin/sh
exec "$MPV" --ao=null "\$@"
WRAP
chmod +x "$DATA/mpv"
export CALYVANE_MPV_PATH="$DATA/mpv"

# A small clip in the library folder, long enough for the footer's whole
# seconds to move a few times before it loops.
mkdir -p "$DATA/local/local_videos"
CLIP="$DATA/local/local_videos/footer-clip.mp4"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=96x64:rate=10 -t 8 -c:v mpeg4 "$CLIP" ||
  fail "could not make the clip"

# The page marks its steps with calls of names no handler has (the log shows
# each as an answered call). The drag is ten input events in one go, after the
# page's own start-up writes are in the store (the one-time level migration,
# and the language unless the page found it in its local storage, which it
# writes only after the store). The store is asked once in the same task as the last move:
# the page's write waits for the end of the drag, and the host answers the
# calls in the order they come, so that answer still has the old value. The
# page then asks the store until the last value is there. No step reads a
# clock: a loaded machine may stretch every wait. The Local panel's card is
# played by a click, and the footer's seek bar is read until it has moved on
# by two seconds.
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  let seq = 0;
  const pending = new Map();
  const previous = window.__calyvane_ipc_receive;
  window.__calyvane_ipc_receive = (raw) => {
    const m = typeof raw === 'string' ? JSON.parse(raw) : raw;
    if (m && m.kind === 'reply' && pending.has(m.id)) { pending.get(m.id)(m.value); pending.delete(m.id); }
    return previous ? previous(raw) : undefined;
  };
  const post = (cmd, args) => window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id: 95000 + (seq++), cmd, args}));
  const ask = (cmd, args) => new Promise((done) => {
    const id = 95000 + (seq++);
    pending.set(id, done);
    window.__CALYVANE_IPC__.post(JSON.stringify({kind: 'invoke', id, cmd, args}));
  });
  const mark = (name) => post('pp_' + name);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) { const v = fn(); if (v) return v; }
    return null;
  };
  (async () => {
    const slider = await until(() => document.querySelector('.space-cards > .card:nth-child(4) input[type=range]'), 60000);
    if (!slider) return mark('no_slider');
    // The page's own start-up writes are in the store before the drag.
    let settled = false;
    for (const end = Date.now() + 60000; !settled && Date.now() < end; await sleep(100)) {
      const [migrated, language] = await Promise.all([ask('get_setting', {key: 'sceneLevelMigrated2'}), ask('get_setting', {key: 'ui_language'})]);
      settled = migrated === true && (typeof language === 'string' || !!localStorage.getItem('calyvane_language'));
    }
    if (!settled) return mark('startup_writes_missing');
    mark('drag_start');
    for (let i = 1; i <= 10; i++) {
      slider.value = String(1 + i * 0.1);
      slider.dispatchEvent(new Event('input', {bubbles: true}));
    }
    const early = await ask('get_setting', {key: 'scene'});
    if (early && early.speed === 2) return mark('drag_written_at_once');
    let written = false;
    for (const end = Date.now() + 60000; !written && Date.now() < end; await sleep(20)) {
      const scene = await ask('get_setting', {key: 'scene'});
      written = !!scene && scene.speed === 2;
    }
    mark(written ? 'drag_written' : 'drag_not_written');
    if (!written) return;
    // A second write of the drag would come within the page's wait after
    // the first: the store's writes are counted up to the next mark.
    await sleep(500);
    mark('drag_quiet');

    document.querySelector('[data-mode=\"local\"]').click();
    let card = await until(() => document.querySelector('.local-card .local-thumb'), 5000);
    if (!card) {
      await ask('scan_local_videos_folder', {});
      document.querySelector('[data-mode=\"space\"]').click();
      await sleep(300);
      document.querySelector('[data-mode=\"local\"]').click();
      card = await until(() => document.querySelector('.local-card .local-thumb'), 20000);
    }
    if (!card) return mark('no_card');
    mark('play');
    card.click();
    const seek = await until(() => document.querySelector('[data-footer=\"media\"][data-state=\"playing\"] .footer-seek input[type=range]'), 30000);
    if (!seek) return mark('footer_not_playing_' + (document.querySelector('[data-footer]')?.getAttribute('data-state') || 'none'));
    const first = Number(seek.value);
    const later = await until(() => {
      const bar = document.querySelector('.footer-seek input[type=range]');
      const v = bar ? Number(bar.value) : -1;
      return v >= first + 2 ? String(v) : null;
    }, 20000);
    mark('footer_' + (later ? 'advanced_' + first + '_' + later : 'stuck_at_' + first));
  })().catch((e) => mark('failed_' + String(e && e.message).replace(/[^a-z]/gi, '_').slice(0, 60)));
}"

"$BIN" >"$LOG" 2>&1 &
APP=$!

wait_for "$LOG" "📡 Starting event loop..." 60 || fail "the application never reached the event loop"
wait_match "$LOG" "command=pp_(drag_start|no_slider|startup_writes_missing) window=settings" 150 ||
  fail "the page never came to the drag"
grep -qF "command=pp_no_slider" "$LOG" && fail "the Space panel did not show its scene card"
grep -qF "command=pp_startup_writes_missing" "$LOG" && fail "the page's start-up writes never reached the store"
wait_match "$LOG" "command=pp_drag_(written|written_at_once|not_written) window=settings" 90 ||
  fail "the page did not finish reading the store after the drag"

# --- 1. one write, after the page's wait for the end of the drag
DRAG=$(grep -oE "command=pp_drag_(written|written_at_once|not_written) window=settings" "$LOG" | head -n 1 | sed -E 's/command=pp_drag_([a-z_]+) .*/\1/')
[ "$DRAG" != written_at_once ] || fail "the store had the drag's value at once, before the page's wait for the end of the drag"
[ "$DRAG" = written ] || fail "the drag's last value never reached the store"
wait_for "$LOG" "command=pp_drag_quiet window=settings" 30 || fail "the page did not go on after the drag"
writes=$(sed -n '/command=pp_drag_start /,/command=pp_drag_quiet /p' "$LOG" | grep -c "command=set_setting window=settings ok=true")
[ "$writes" = 1 ] || fail "the drag gave $writes store writes, not one"
speed=$(node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(s.scene&&s.scene.speed)' "$SETTINGS")
[ "$speed" = 2 ] || fail "scene.speed in the settings file is $speed, not the drag's last value 2"

# --- 2. the clip plays in the real player, and the footer follows it
wait_for "$LOG" "command=pp_play window=settings" 60 || fail "the Local panel did not list the clip"
wait_for "$LOG" "✅ MPV launched successfully" 60 || fail "the clip was not launched"
MPV_PID=$(grep -oE "MPV process started, PID: [0-9]+" "$LOG" | head -n 1 | grep -oE '[0-9]+$')
[ -n "$MPV_PID" ] || fail "no player pid in the log"
tr '\0' '\n' <"/proc/$MPV_PID/cmdline" | grep -qx "$(readlink -f "$CLIP")" ||
  tr '\0' '\n' <"/proc/$MPV_PID/cmdline" | grep -qx "$CLIP" || fail "the player does not play the clip"
wait_for "$LOG" "command=pp_footer_" 60 || fail "the footer was not read"
FOOTER=$(mark pp_footer_)
case "$FOOTER" in
  advanced_*) ;;
  *) fail "the footer's position did not advance: $FOOTER" ;;
esac
grep -qF "command=pp_failed" "$LOG" && fail "the page script failed"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
APP=
echo "popup player end-to-end: ok (footer $FOOTER)"
