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
echo "host messages e2e: ok"
