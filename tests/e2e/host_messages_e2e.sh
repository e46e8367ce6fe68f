#!/usr/bin/env bash
# A wallpaper host's own edges, in a desktop session of its own
# (tests/e2e/session.sh): its timers run without a web view (the time to live
# ends it), and a page message that is not valid UTF-16, or holds a NUL, is
# dropped whole rather than cut and acted on.
set -u
BIN=${1:?usage: host_messages_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-host-msg-e2e-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG_COLOR=0
LOG="$DATA/local/logs/wallpaper-host.log"
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$LOG" ] && { echo "----- host log (last 40 lines)"; tail -n 40 "$LOG"; }
  exit 1
}

SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
mkdir -p "$DATA/appdata"
SETTINGS="$DATA/appdata/calyvane-settings.json"
echo '{"scene":{"seed":"msg-e2e"}}' >"$SETTINGS"

# --- 1. no web view: the time to live still ends the host
"$BIN" --wallpaper-host --rect=0,0,320,200 "--settings=$SETTINGS" --ttl=3 >"$DATA/ttl.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")
wait_exit "$HOST" 30 || fail "the host without a web view outlived its time to live"

# --- 2. a page of our own posts well-formed and broken messages
PAGES="$DATA/pages"
mkdir -p "$PAGES"
cat >"$PAGES/wallpaper.html" <<'HTML'
<!doctype html><html><body style="background:#123"><script>
const post = (t) => window.webkit.messageHandlers.calyvane.postMessage(t);
post('__calyvane:log:SURR-A \ud800 tail');
post('__calyvane:log:SURR-B \udc00 tail');
post('__calyvane:log:NUL-C \u0000 tail');
post('__calyvane:booting\udc00');
post('__calyvane:log:PAIR-D \ud83d\ude00 ok');
post('__calyvane:log:LAST-E done');
</script></body></html>
HTML
rm -f "$LOG"
"$BIN" --wallpaper-host --rect=0,0,320,200 --webview2 "--wallpaper-dir=$PAGES" "--settings=$SETTINGS" \
  --seed=msg-e2e >"$DATA/host.out" 2>&1 &
HOST=$!
PIDS+=("$HOST")
wait_for "$LOG" "[page] LAST-E done" 60 || fail "the page's messages did not arrive"
grep -qF "[page] PAIR-D " "$LOG" || fail "a well-formed message with a surrogate pair was dropped"
for cut in SURR-A SURR-B NUL-C; do
  grep -qF "$cut" "$LOG" && fail "a broken message was acted on: $(grep -F "$cut" "$LOG")"
done
grep -qF "page reports boot" "$LOG" && fail "a broken booting message set the boot state"
kill "$HOST"
wait_exit "$HOST" 30 || fail "the host did not end on SIGTERM"

# --- 3. the helper page
web_processes() { host_web_processes "$HOST"; }
wait_processes() { wait_web_processes "$HOST" "$1" "$2"; }
# start_host FOLDER: the host on a page folder of its own.
start_host() {
  rm -f "$LOG"
  "$BIN" --wallpaper-host --rect=0,0,320,200 --webview2 "--wallpaper-dir=$1" "--settings=$SETTINGS" \
    --seed=msg-e2e >"$DATA/host.out" 2>&1 &
  HOST=$!
  PIDS+=("$HOST")
}
# The page asks twice: the second request meets the first helper at work.
HELPED="$DATA/helped"
mkdir -p "$HELPED"
cat >"$HELPED/wallpaper.html" <<'HTML'
<!doctype html><html><body style="background:#123"><script>
const post = (t) => window.webkit.messageHandlers.calyvane.postMessage(t);
// What the host says back about its helper.
window.__calyvaneReceive = (t) => { if (String(t).startsWith('__calyvane:warm-')) post('__calyvane:log:HEARD ' + t); };
const list = JSON.stringify({ tier: 1, programs: [{ fragment: 'a', mip: false, hdr: false }, { fragment: 'b', mip: true, hdr: false }] });
post('__calyvane:warm-programs:' + list);
post('__calyvane:warm-programs:' + list);
post('__calyvane:log:ASKED');
</script></body></html>
HTML
# The helper answers with what it was handed; with ?hang in the page's list it never answers.
cat >"$HELPED/warm.html" <<'HTML'
<!doctype html><html><body><script>
const post = (t) => window.webkit.messageHandlers.calyvane.postMessage(t);
window.__calyvaneWarm = (text) => {
  const list = JSON.parse(text);
  post('__calyvane:log:HELPER got ' + list.programs.map((p) => p.fragment).join(','));
  if (list.programs.some((p) => p.fragment === 'hang')) return;
  post('__calyvane:warm-done:built ' + list.programs.length + ' of ' + list.programs.length + ' programs');
};
post('__calyvane:warm-ready');
</script></body></html>
HTML
start_host "$HELPED"
wait_for "$LOG" "program warm-up: built 2 of 2 programs" 120 || fail "the helper page did not report its work"
grep -qF "[warm] HELPER got a,b" "$LOG" || fail "the helper page was not handed the page's list"
grep -qF "program warm-up: a helper page is at work already" "$LOG" || fail "a second helper page was opened beside the first"
# The page hears that a helper is at work (for each request) and, after its work, that it is over.
wait_for "$LOG" "[page] HEARD __calyvane:warm-over" 30 || fail "the page was not told the helper page was done"
[ "$(grep -cF "[page] HEARD __calyvane:warm-busy" "$LOG")" = 2 ] || fail "the page was not told a helper page was at work"
[ "$(grep -F "[page] HEARD" "$LOG" | tail -n 1)" = "$(grep -F "[page] HEARD __calyvane:warm-over" "$LOG")" ] ||
  fail "the page heard of the helper after it was over: $(grep -F "[page] HEARD" "$LOG")"
wait_processes 1 30 || fail "the helper page's web process outlived its work ($(web_processes | wc -l) web processes)"
kill "$HOST"
wait_exit "$HOST" 30 || fail "the host did not end on SIGTERM"

# A helper whose process dies is closed and said so; the page goes on.
sed -i "s/fragment: 'a'/fragment: 'hang'/" "$HELPED/wallpaper.html"
sed -i "s|post('__calyvane:log:ASKED');|post('__calyvane:log:ASKED'); setTimeout(function beat() { post('__calyvane:log:BEAT'); setTimeout(beat, 200); }, 200);|" "$HELPED/wallpaper.html"
start_host "$HELPED"
wait_for "$LOG" "[warm] HELPER got hang,b" 120 || fail "the hanging helper page was not handed the list"
wait_processes 2 30 || fail "the helper page has no web process of its own ($(web_processes | wc -l) web processes)"
# The helper's process is the one started last.
HELPER=$(for p in $(web_processes); do echo "$(awk '{print $22}' "/proc/$p/stat" 2>/dev/null) $p"; done | sort -n | tail -n 1 | cut -d' ' -f2)
kill -9 "$HELPER"
wait_for "$LOG" "program warm-up: the helper page was closed: its web process ended" 30 ||
  fail "the helper page's dead process was not noticed"
wait_for "$LOG" "[page] HEARD __calyvane:warm-over" 30 || fail "the page was not told its helper page was gone"
BEATS=$(grep -cF "[page] BEAT" "$LOG")
wait_count "$LOG" "[page] BEAT" 30 $((BEATS + 3)) || fail "the page stopped when its helper's process died"
grep -qE "renderer process died|WebView2 process failed" "$LOG" && fail "the helper's death was taken for the page's"
kill "$HOST"
wait_exit "$HOST" 30 || fail "the host did not end on SIGTERM"

# A page folder without the helper page: nothing is opened.
rm "$HELPED/warm.html"
start_host "$HELPED"
wait_for "$LOG" "program warm-up: no helper page: no warm.html in the page folder" 120 ||
  fail "a missing helper page was not said"
wait_processes 1 10 || fail "a web process was started for a missing helper page"
kill "$HOST"
echo "host messages e2e: ok"
