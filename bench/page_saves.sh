#!/usr/bin/env bash
# What a save and a library change cost the user who makes them: timed in
# the settings popup's own page (the real application in a desktop session
# of its own, tests/e2e/session.sh), each series back to back, beside its
# peer from the same run: the plain durable replace of a file of the same
# bytes in the same folder, made right after by a process of its own
# (calyvane_plain_saves: write, fsync, rename, back to back as many times).
# The application is a test-hook build (the page's script comes in through
# CALYVANE_TEST_PAGE_SCRIPT; bench/page_saves.js says how it calls and
# reports).
#
# The data folder is a user's: a settings file of about 1.8 KB (the page
# adds its scene on its first load), and a library index of LIBRARY entries
# (default 500, about 273 KB) whose files are outside any folder that
# exists (kept by the load; a delete leaves nothing on disk). With the popup
# shown and settled, the series, ROUNDS times each (default 2):
#   reads    SAVES get_setting calls: the call's own cost, the hop from the
#            web process and back, nothing saved
#   saves    SAVES set_setting calls of the scene (default 1000); peer: the
#            settings file's bytes
#   toggles  TOGGLES favourite toggles (default 1000); peer: the index's bytes
#   deletes  DELETES deletes (default 200); peer: the index's bytes, shrinking
#            in even steps from its size before the series to its size after
# Each series goes in slices of SLICE calls back to back (default 100), and
# after each slice the peer's slice of as many replaces runs, back to back,
# in the same folder (half a second later, so the application's folder
# flush, which follows a save within about 100 ms, does not land in it):
# on a shared machine whose load swings, page and peer then meet the same
# load. Figures: the medians (and means) of each over the whole series, and
# the ratio of the page's median to its peer's. Goal: a save and a library
# change each within 1.2x of the plain replace.
#
# Each line also gives the change's own cost: the page's median less the
# hop's (the reads series of the same run, which every call pays, saving or
# not), beside the plain replace ("own ... : Nx").
#
# A second peer replaces the file at the page's rhythm: after each slice,
# as many replaces again, one starting every as many milliseconds as the
# page's calls of that slice took each (calyvane_plain_saves --every-ms),
# timed without the rests between them. No save a page waits for comes back
# to back with the one before it: between two, the answer travels to the
# page and the next call back. A disk and a host given that moment's rest
# make the next replace dearer (on this project's virtual machines by a
# quarter to a half after 1.5 ms, up to twice after 3 ms), so the paced peer
# is the plain replace in the state the page's saves are made in ("paced
# ... : Nx"), the back-to-back one the disk's best.
#
# The wallpaper flies meanwhile, as it does while a user works in the popup;
# on a software rasteriser it keeps several cores busy, and each of the
# save's hand-overs (page, main thread, saving thread and back) meets cold
# caches there that the peer's single loop never leaves. SCENE=paused holds
# the wallpaper still (the tray's pause) to show the save on a quiet machine.
#
# Usage: bench/page_saves.sh path/to/calyvane [ROUNDS]
#   SAVES, TOGGLES, DELETES, LIBRARY, SLICE: the counts above.
#   SCENE=paused: the wallpaper paused for the whole run.
set -u
BIN=$(realpath "${1:?usage: bench/page_saves.sh path/to/calyvane [ROUNDS]}")
ROUNDS=${2:-2}
SAVES=${SAVES:-1000}
TOGGLES=${TOGGLES:-1000}
DELETES=${DELETES:-200}
LIBRARY=${LIBRARY:-500}
SLICE=${SLICE:-100}
SCENE=${SCENE:-flying}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PLAIN=$(dirname "$BIN")/calyvane_plain_saves
[ -x "$PLAIN" ] || {
  echo "page_saves: $PLAIN is not built (cmake --build <folder> --target calyvane_bench_programs)" >&2
  exit 1
}
[ $((DELETES * ROUNDS)) -le "$LIBRARY" ] || { echo "page_saves: DELETES x ROUNDS is more than LIBRARY" >&2; exit 2; }

DATA=$(mktemp -d /tmp/calyvane-page-saves-XXXXXX)
export CALYVANE_DATA_DIR="$DATA"
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER CALYVANE_LOG
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
  done
  [ -n "${PAGE_SAVES_KEEP_LOG:-}" ] && cp "$DATA/run.log" "$PAGE_SAVES_KEEP_LOG"
  rm -rf "$DATA"
}
trap cleanup EXIT
fail() {
  echo "page_saves: $*" >&2
  tail -n 20 "$DATA/run.log" >&2
  exit 1
}

# A host of the sanitized test build meets the web view's uninstrumented
# libraries: the same suppressions as the tests (a plain build ignores them).
SAN="$HERE/../tests/sanitizers"
export LSAN_OPTIONS="suppressions=$SAN/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SAN/ubsan.supp"

SESSION_TRAY=none
SESSION_MONITORS=single
source "$HERE/../tests/e2e/session.sh"

# The data folder: not a first run (the popup opens when asked for), the
# settings a user has, and the library.
APPDATA="$DATA/appdata"
LOCAL="$DATA/local"
GO="$LOCAL/thumbnails"
mkdir -p "$APPDATA" "$LOCAL/local_videos" "$GO"
SCENE="$SCENE" node - "$APPDATA/calyvane-settings.json" "$LOCAL/local_videos_index.json" "$LIBRARY" "$LOCAL" <<'EOF'
const fs = require('fs');
const [settingsPath, indexPath, entries, local] = process.argv.slice(2);
const settings = {
  firstRunShown: true,
  ui_language: 'en',
  theme: 'dark',
  appMode: 'space',
  wallpaperMonitorMode: 'span',
  video: { volume: 50, muted: false, loop: true, backend: 'mpv' },
  videoCache: { enabled: true, maxSizeMb: 2048 },
  splash: true,
  sceneSeedHistory: [184467, 99173, 4421337, 7781, 3141592, 2718281, 1618033, 1414213],
  spaceRotation: { enabled: false, hours: 0 },
  lastSearch: { query: 'northern lights timelapse', source: 'youtube' },
  lastLocalVideo: { id: '00000001-0000-4000-8000-000000000000', title: 'Holiday clip number 0001' },
  playlists: [
    { id: 'pl-1', name: 'Evenings', items: ['00000002-0000-4000-8000-000000000000', '00000003-0000-4000-8000-000000000000'] },
    { id: 'pl-2', name: 'Rain', items: ['00000004-0000-4000-8000-000000000000'] },
  ],
  youtube: { region: 'US', safeSearch: 'moderate' },
  session: { cleanShutdown: true, lastStart: 1765870000 },
};
if (process.env.SCENE === 'paused') settings.scene = { userPaused: true };
fs.writeFileSync(settingsPath, JSON.stringify(settings, null, 2));
const index = {};
for (let i = 0; i < Number(entries); i++) {
  const id = i.toString(16).padStart(8, '0') + '-0000-4000-8000-000000000000';
  const n = String(i).padStart(4, '0');
  index[id] = {
    id,
    filePath: `/nonexistent-calyvane-bench/videos/holiday clip number ${n}.mp4`,
    fileName: `holiday clip number ${n}.mp4`,
    title: `Holiday clip number ${n}`,
    duration: 63.5,
    width: 1920,
    height: 1080,
    fileSize: 48000000,
    thumbnail: `${local}/thumbnails/${id}.jpg`,
    isFavorite: false,
    playCount: 0,
    lastPlayed: null,
    addedAt: 1700000000 + i,
    format: 'mp4',
  };
}
fs.writeFileSync(indexPath, JSON.stringify(index, null, 2));
EOF
[ -s "$LOCAL/local_videos_index.json" ] || fail "could not write the library index"

# The plan the page follows: every series, round by round, in slices of
# SLICE calls (default 100); the peer's slice of as many replaces follows
# each of the page's, so both meet the same load, however it changes over
# the run (the machine is shared).
SERIES=()  # series:calls:group, one slice each
GROUPS_SEEN=()
group=0
plan_series() {
  local name=$1 count=$2 left=$2 n
  group=$((group + 1))
  GROUPS_SEEN+=("$name:$count")
  while [ "$left" -gt 0 ]; do
    n=$((left < SLICE ? left : SLICE))
    SERIES+=("$name:$n:$group")
    left=$((left - n))
  done
}
for ((r = 0; r < ROUNDS; r++)); do plan_series reads "$SAVES"; plan_series saves "$SAVES"; done
for ((r = 0; r < ROUNDS; r++)); do plan_series toggles "$TOGGLES"; done
for ((r = 0; r < ROUNDS; r++)); do plan_series deletes "$DELETES"; done
PLAN=$(printf '["%s",%s],' $(for s in "${SERIES[@]}"; do cut -d: -f1,2 <<<"$s"; done | tr ':' ' '))
PLAN="{\"goDir\":\"$GO\",\"settleMs\":5000,\"series\":[${PLAN%,}]}"
SCRIPT=$(<"$HERE/page_saves.js")
export CALYVANE_TEST_PAGE_SCRIPT="${SCRIPT/__PLAN__/$PLAN}"

"$BIN" >"$DATA/run.log" 2>&1 &
PIDS+=("$!")
wait_for "$DATA/run.log" "📡 Starting event loop..." 120 || fail "the application did not start"
# The popup, shown as a second launch shows it, and focused (it hides when
# it loses the focus).
"$BIN" >"$DATA/second.log" 2>&1
popup=""
for ((i = 0; i < 600; i++)); do
  popup=$(xdotool search --onlyvisible --name '^Calyvane - ' 2>/dev/null | head -n 1)
  [ -n "$popup" ] && break
  sleep 0.1
done
[ -n "$popup" ] || fail "the popup never showed"
xdotool windowfocus "$popup" 2>/dev/null
wait_match "$DATA/run.log" "navigation refused.*calyvane-bench/0/ready" 120 || fail "the popup's page never reported"

GIF='GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b'
go() { printf "$GIF" >"$GO/go-$1.gif.part" && mv "$GO/go-$1.gif.part" "$GO/go-$1.gif"; }
# field LINE NAME: a figure of a report line.
field() { sed -n "s/.*[?&]$2=\([^& ]*\).*/\1/p" <<<"$1"; }
# kv LINE NAME: a figure of the peer's line.
kv() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
# median FILE: the median of the figures in FILE, one a line (the upper one
# of an even count, as the page and the peer take it).
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int(NR / 2) + 1] }'; }
# sum FILE: the sum of the figures in FILE.
sum() { awk '{ s += $1 } END { printf "%.3f", s }' "$1"; }
blocks_into() { tr '_' '\n' <<<"$1" | sed '/^$/d' >>"$2"; }
# plain_slice SERIES N BEFORE_INDEX [OPTION]: the peer's slice of N replaces
# of the file the series changes (a delete's shrinking from the index before
# the slice to the index now), with calyvane_plain_saves's OPTION.
plain_slice() {
  local series=$1 n=$2 before=$3
  shift 3
  case "$series" in
    saves) "$PLAIN" "$APPDATA/plain-peer.json" "$APPDATA/calyvane-settings.json" "$n" "$@" ;;
    toggles) "$PLAIN" "$LOCAL/plain-peer.json" "$LOCAL/local_videos_index.json" "$n" "$@" ;;
    deletes) "$PLAIN" "$LOCAL/plain-peer.json" "$before" "$n" "$(stat -c %s "$LOCAL/local_videos_index.json")" "$@" ;;
  esac
}

echo "page saves and library changes, $ROUNDS rounds in slices of $SLICE calls, each followed by its peer's slice"
echo "  (the wallpaper $SCENE)"
echo "  (load average at the start $(cut -d' ' -f1-3 /proc/loadavg))"
echo "  median of the means of blocks of ten calls back to back (mean), in ms"
k=0
for entry in "${SERIES[@]}"; do
  IFS=: read -r series n g <<<"$entry"
  k=$((k + 1))
  before_index=""
  if [ "$series" = deletes ]; then
    before_index="$DATA/index-before-$k.json"
    cp "$LOCAL/local_videos_index.json" "$before_index"
  fi
  go "$k"
  wait_match "$DATA/run.log" "navigation refused.*calyvane-bench/$k/" 900 || fail "slice $k ($series) never reported"
  line=$(grep -m1 "calyvane-bench/$k/" "$DATA/run.log")
  [[ $line == *"calyvane-bench/$k/failed"* ]] && fail "slice $k ($series) failed: $(field "$line" why)"
  blocks_into "$(field "$line" blocks)" "$DATA/page-$g"
  echo "$(field "$line" total)" >>"$DATA/page-total-$g"
  if [ "$series" != reads ]; then
    # The application's folder flush follows its last save within about
    # 100 ms: it lands before the peer's slice, not in it.
    sleep 0.5
    peer=$(plain_slice "$series" "$n" "$before_index")
    [ -n "$peer" ] || fail "the plain peer of slice $k failed"
    blocks_into "$(kv "$peer" blocks)" "$DATA/peer-$g"
    awk -v m="$(kv "$peer" mean_ms)" -v n="$n" 'BEGIN { printf "%.3f\n", m * n }' >>"$DATA/peer-total-$g"
    echo "$(kv "$peer" bytes) $n" >>"$DATA/peer-bytes-$g"
    # The paced peer: the same replaces, one every as long as the page's
    # calls of this slice took each.
    every=$(awk -v t="$(field "$line" total)" -v n="$n" 'BEGIN { printf "%.3f", t / n }')
    echo "$every" >>"$DATA/paced-every-$g"
    paced=$(plain_slice "$series" "$n" "$before_index" --every-ms="$every")
    [ -n "$paced" ] || fail "the paced peer of slice $k failed"
    blocks_into "$(kv "$paced" blocks)" "$DATA/paced-$g"
    awk -v m="$(kv "$paced" mean_ms)" -v n="$n" 'BEGIN { printf "%.3f\n", m * n }' >>"$DATA/paced-total-$g"
  fi
  # The group's last slice: its line.
  next=${SERIES[$k]:-}
  [ "${next##*:}" = "$g" ] && continue
  IFS=: read -r _ calls <<<"${GROUPS_SEEN[$((g - 1))]}"
  page_median=$(median "$DATA/page-$g")
  page="page $page_median ($(awk -v t="$(sum "$DATA/page-total-$g")" -v n="$calls" 'BEGIN { printf "%.3f", t / n }'))"
  if [ "$series" = reads ]; then
    printf '  %-8s %5s calls: %s, the hop alone\n' "$series" "$calls" "$page"
    hop=$page_median
    continue
  fi
  peer_median=$(median "$DATA/peer-$g")
  bytes=$(awk '{ b += $1 * $2; n += $2 } END { printf "%.0f", b / n }' "$DATA/peer-bytes-$g")
  printf '  %-8s %5s calls: %s; plain replace of %s bytes %s (%s): %sx\n' "$series" "$calls" "$page" "$bytes" \
    "$peer_median" "$(awk -v t="$(sum "$DATA/peer-total-$g")" -v n="$calls" 'BEGIN { printf "%.3f", t / n }')" \
    "$(ratio "$page_median" "$peer_median")"
  paced_median=$(median "$DATA/paced-$g")
  printf '  %-8s paced like the page (one every %s ms): plain replace %s (%s): %sx\n' "" \
    "$(median "$DATA/paced-every-$g")" "$paced_median" \
    "$(awk -v t="$(sum "$DATA/paced-total-$g")" -v n="$calls" 'BEGIN { printf "%.3f", t / n }')" \
    "$(ratio "$page_median" "$paced_median")"
  own=$(awk -v p="$page_median" -v h="${hop:-0}" 'BEGIN { printf "%.3f", p - h }')
  printf '  %-8s own cost (less the hop %s) %s: %sx the plain replace, %sx the paced one\n' "" "${hop:-0}" "$own" \
    "$(ratio "$own" "$peer_median")" "$(ratio "$own" "$paced_median")"
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
