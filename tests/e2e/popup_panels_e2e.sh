#!/usr/bin/env bash
# The settings popup's panels against the real application on a virtual
# display (in a desktop session of its own, test-hook builds only): the page is
# driven by a script of the test's own. The Logs panel shows the
# application's own entries and a lowered recording level takes effect; a
# settings export lands in the Downloads folder; the resource-usage card
# lists the application's processes; a video from the Videos folder, imported
# as the file picker would, appears in the Local panel with its thumbnail
# and its hover preview plays.
# Every wait is bounded; nothing is retried.
set -u
BIN=${1:?usage: popup_panels_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-panels-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
# The user's folders (Downloads, Videos) live in the test's own home.
export HOME="$DATA/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME/Videos"
# VP9 in WebM: the web view's media player decodes it with the base and good
# GStreamer plugins alone. Long enough for the looping preview to be seen
# moving between two looks.
CLIP="$HOME/Videos/aurora clip.webm"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=duration=2:size=160x90:rate=10 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -pix_fmt yuv420p "$CLIP" ||
  { echo "FAIL: ffmpeg could not make the test clip"; exit 1; }
export CALYVANE_LOG=${PANELS_E2E_LOG:-info}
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
  echo "----- page calls (last 30)"
  grep -E "IPC call|refused|SHELL" "$DATA/run.log" | tail -n 30
  echo "----- run.log (last 40 lines)"
  tail -n 40 "$DATA/run.log"
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# The page reports by trying to leave for an address that names the finding:
# the shell refuses the navigation and logs it (at warn level, whatever the
# recording level), and the page stays.
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  // A navigation started while the previous one is still being refused
  // cancels it unlogged: each report gets a moment to itself.
  const report = (name) => { location.href = 'http://127.0.0.1:45999/' + name;
    return new Promise((done) => setTimeout(done, 800)); };
  const until = (fn, ms) => new Promise((done, reject) => {
    const end = Date.now() + ms;
    const tick = () => { let v; try { v = fn(); } catch (e) { v = null; }
      if (v) done(v); else if (Date.now() > end) reject(new Error('timeout')); else setTimeout(tick, 100); };
    tick();
  });
  const rows = () => [...document.querySelectorAll('.log-row')];
  const hasRow = (pred) => rows().some(pred);
  let step = 0;
  (async () => {
    step++;
    await until(() => document.querySelector('[data-mode=\"logs\"]'), 30000);
    document.querySelector('[data-mode=\"logs\"]').click();
    step++;
    await until(() => hasRow((r) => r.dataset.level === 'INFO'), 20000);
    await report('probe_logs_native_ok');
    // Lowering the recording level: the change is answered, and the calls
    // that follow leave debug entries the refreshed list shows.
    step++;
    const levelButton = () => document.querySelector('.logs-toolbar > .select:nth-child(3) > button');
    await until(levelButton, 10000);
    levelButton().click();
    await until(() => [...document.querySelectorAll('.select-option')].find((o) => o.textContent.includes('DEBUG')), 5000);
    [...document.querySelectorAll('.select-option')].find((o) => o.textContent.includes('DEBUG')).click();
    step++;
    await until(() => document.querySelector('.toast'), 20000);
    const toastKind = document.querySelector('.toast').dataset.kind;
    if (toastKind !== 'ok') throw new Error('level toast ' + toastKind + ' ' + document.querySelector('.toast').textContent);
    step++;
    for (let i = 0; i < 20 && !hasRow((r) => r.dataset.level === 'DEBUG'); i++) {
      document.querySelector('.logs-toolbar .stack button')?.click();
      await new Promise((done) => setTimeout(done, 1000));
    }
    if (!hasRow((r) => r.dataset.level === 'DEBUG')) throw new Error('no debug entry');
    await report('probe_logs_level_ok');
    // The settings export is saved by the shell into Downloads.
    step++;
    document.querySelector('[data-mode=\"appsettings\"]').click();
    await until(() => document.querySelector('[data-action=\"export\"]'), 10000);
    document.querySelector('[data-action=\"export\"]').click();
    await until(() => [...document.querySelectorAll('.toast')].find((t) => t.textContent.includes('calyvane-settings')), 20000);
    await report('probe_export_ok');
    // The resource-usage card names the application's own processes.
    step++;
    await until(() => [...document.querySelectorAll('[data-testid=\"resource-usage\"] [data-process]')]
      .find((r) => r.dataset.process.startsWith('calyvane')), 20000);
    await report('probe_resources_ok');
    // A video of the Videos folder imported as the file picker does (it
    // stays where it is, indexed in place); the panel's refresh lists it
    // with the thumbnail made on import, shown through the asset scheme.
    step++;
    document.querySelector('[data-mode=\"local\"]').click();
    window.__CALYVANE_IPC__.post(JSON.stringify({ kind: 'invoke', id: 900001, cmd: 'import_local_file', args: { filePath: '$CLIP' } }));
    const thumb = () => [...document.querySelectorAll('.local-card')].find((c) => c.textContent.includes('aurora clip'))
      ?.querySelector('.local-thumb img');
    for (let i = 0; i < 20 && !thumb(); i++) {
      await new Promise((done) => setTimeout(done, 2000));
      if (!thumb()) document.querySelector('.local-panel .panel-head .stack button')?.click();
    }
    await until(() => thumb() && thumb().complete && thumb().naturalWidth > 0, 20000);
    await report('probe_local_ok');
    // Resting on the card plays its preview: the video element is fed by
    // the loopback media server and its clock moves.
    step++;
    const card = () => [...document.querySelectorAll('.local-card')].find((c) => c.textContent.includes('aurora clip'));
    card().querySelector('.local-thumb').dispatchEvent(new MouseEvent('mouseenter'));
    const video = () => card()?.querySelector('video.local-preview');
    await until(video, 10000);
    if (!video().src.startsWith('http://127.0.0.1:')) throw new Error('preview source ' + video().src.slice(0, 20));
    let seen = 0;
    try {
      await until(() => {
        const v = video();
        if (v.error) throw new Error('media error ' + v.error.code);
        if (v.readyState >= 2) seen = Math.max(seen, v.currentTime);
        return v.readyState >= 2 && seen > 0.3;
      }, 30000);
    } catch (e) {
      const v = video();
      throw new Error(String(e && e.message) + ' error ' + (v.error ? v.error.code : 0) + ' ready ' + v.readyState +
        ' network ' + v.networkState + ' time ' + Math.round(v.currentTime * 10));
    }
    await report('probe_preview_ok');
  })().catch((e) => { report('probe_failed_step' + step + '_' + String(e && e.message).replace(/[^a-z0-9]/gi, '_') + '_rows_' + rows().length + '_' + (rows()[0] ? rows()[0].dataset.level : 'none') + '_' + document.querySelectorAll('main .panel').length); });
}"

"$BIN" >"$DATA/run.log" 2>&1 &
APP=$!
PIDS+=("$APP")
wait_for "$DATA/run.log" "📡 Starting event loop..." 60 || fail "the application never reached the event loop"
wait_for "$DATA/run.log" "uri=http://127.0.0.1:45999/probe_logs_native_ok" 60 ||
  fail "the Logs panel did not show the application's own entries"
wait_for "$DATA/run.log" "uri=http://127.0.0.1:45999/probe_logs_level_ok" 60 ||
  fail "lowering the recording level to debug did not take effect"
wait_for "$DATA/run.log" "uri=http://127.0.0.1:45999/probe_export_ok" 30 ||
  fail "the settings export was not saved"
EXPORTED="$HOME/Downloads/calyvane-settings.json"
[ -f "$EXPORTED" ] || fail "no $EXPORTED"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if isinstance(d, dict) and d else 1)' "$EXPORTED" ||
  fail "the exported settings are not a JSON object"
wait_for "$DATA/run.log" "uri=http://127.0.0.1:45999/probe_resources_ok" 30 ||
  fail "the resource-usage card did not list the application's processes"
wait_for "$DATA/run.log" "uri=http://127.0.0.1:45999/probe_local_ok" 60 ||
  fail "the imported video did not appear in the Local panel with its thumbnail"
wait_for "$DATA/run.log" "uri=http://127.0.0.1:45999/probe_preview_ok" 60 ||
  fail "the Local panel's hover preview did not play"
grep -qF "probe_failed" "$DATA/run.log" && fail "the page script failed"

kill -TERM "$APP"
wait_exit "$APP" 30 || fail "SIGTERM did not end the application"
echo "popup panels end-to-end: ok"
