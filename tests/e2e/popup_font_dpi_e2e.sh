#!/usr/bin/env bash
# The settings popup on desktops that set HiDPI through the font DPI
# (Xft.dpi in the X resources, as Xfce, LXDE and i3 users do), alone, with
# GDK_SCALE=2, and in KDE's form (GDK_SCALE=2 with GDK_DPI_SCALE=0.5, which
# looks as at 96), in a desktop session of its own (test-hook builds only:
# the page reports through a script of the test's own). The popup grows as a
# whole with the desktop's scale (GDK_SCALE times Xft.dpi / 96 times
# GDK_DPI_SCALE): its window is its logical 780x660 times that scale, placed
# in the work-area corner 12 logical units from the edges, and its page is
# laid out at its logical size with every sidebar entry and the whole brand
# in view, none under the profile card. A font DPI changed while the popup
# is shown (through a settings daemon) keeps its logical size too. One
# application start per form; every wait is bounded; nothing is retried.
# With CALYVANE_E2E_SHOT_DIR set, the screenshot of the painted popup in each
# form is left there.
set -u
BIN=${1:?usage: popup_font_dpi_e2e.sh path/to/calyvane}
DATA=$(mktemp -d /tmp/calyvane-popup-dpi-XXXXXX)
export CALYVANE_LOG_COLOR=0
unset CALYVANE_LEGACY_WALLPAPER GDK_SCALE GDK_DPI_SCALE
PIDS=()
LOG=

cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$LOG" ] && { echo "----- $LOG (last 30 lines)"; tail -n 30 "$LOG"; }
  exit 1
}

# One monitor large enough for the popup's 780x660 at the largest scale
# here (4: GDK_SCALE=2 at Xft.dpi 192), no panels: the work area is the screen.
SESSION_SCREEN=3200x2700
SESSION_MONITORS=single
SESSION_TRAY=none
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
SCREEN_W=${SESSION_SCREEN%x*}
SCREEN_H=${SESSION_SCREEN#*x}

# The page reports its viewport and what of its sidebar is cut off by trying
# to leave for an address that names them: the shell refuses the navigation
# and logs it. It measures once it is shown, mounted and its fonts are in.
export CALYVANE_TEST_PAGE_SCRIPT="
if (location.pathname === '/settings2.html') {
  const clipped = () => {
    const nav = document.querySelector('.sidebar-nav');
    const card = document.querySelector('.user-card');
    if (!nav || !card) return ['no-sidebar'];
    const out = [];
    const box = nav.getBoundingClientRect();
    const cardBox = card.getBoundingClientRect();
    const right = Math.min(box.left + nav.clientWidth, innerWidth);
    const bottom = Math.min(box.top + nav.clientHeight, cardBox.top, innerHeight);
    if (nav.scrollHeight > nav.clientHeight + 1) out.push('sidebar-scrolls');
    if (nav.scrollWidth > nav.clientWidth + 1) out.push('sidebar-too-narrow');
    for (const el of nav.querySelectorAll('.logo-badge, .logo-name, .logo-tagline, .nav-row')) {
      const r = el.getBoundingClientRect();
      const text = el.querySelector('.label') || el;
      const inside = r.width > 0 && r.left >= box.left - 0.5 && r.right <= right + 0.5 && r.top >= box.top - 0.5 &&
        r.bottom <= bottom + 0.5;
      if (!inside || text.scrollWidth > text.clientWidth + 1)
        out.push(el.className.split(' ')[0] + ':' + text.textContent.trim().slice(0, 24));
    }
    if (cardBox.right > innerWidth + 0.5 || cardBox.bottom > innerHeight + 0.5) out.push('user-card');
    return out;
  };
  const send = () => {
    const cut = clipped();
    location.href = 'http://127.0.0.1:45999/viewport_' + innerWidth + 'x' + innerHeight + '/clipped_' +
      encodeURIComponent(cut.length ? cut.join('|') : 'none');
  };
  // The page mounts once its language is known; its fonts load once used.
  let polls = 0;
  const report = () => {
    if (document.querySelectorAll('.sidebar-nav .nav-row').length < 8 && ++polls < 600) {
      setTimeout(report, 100);
      return;
    }
    const fonts = ['20px \'Material Symbols Outlined\'', '600 15px \'Unbounded Variable\'', '13px Inter'];
    Promise.all(fonts.map((f) => document.fonts.load(f).catch(() => null)))
      .then(() => document.fonts.ready)
      .then(() => setTimeout(() => {
        send();
        // Again a second after each later resize of the window.
        let later = 0;
        addEventListener('resize', () => {
          clearTimeout(later);
          later = setTimeout(send, 1000);
        });
      }, 500));
  };
  const whenShown = () => {
    if (document.visibilityState === 'visible') { report(); return; }
    document.addEventListener('visibilitychange', function seen() {
      if (document.visibilityState !== 'visible') return;
      document.removeEventListener('visibilitychange', seen);
      report();
    });
  };
  if (document.readyState === 'complete') whenShown(); else addEventListener('load', whenShown);
}"

# check_page NAME WHICH: the page's report (first or last) shows its
# logical 780x660 (a toolkit unit of rounding aside), never a smaller
# viewport with its text grown, and nothing of its sidebar cut off.
check_page() {
  local report viewport cut vw vh
  report=$(grep -oE "45999/viewport_[0-9]+x[0-9]+/clipped_[^ ]*" "$LOG" | "$2" -n 1)
  viewport=$(sed -E 's|.*viewport_([0-9]+x[0-9]+)/.*|\1|' <<<"$report")
  cut=$(sed -E 's|.*/clipped_||' <<<"$report" |
    node -e 'process.stdout.write(decodeURIComponent(require("fs").readFileSync(0, "utf8").trim()))')
  vw=${viewport%x*}
  vh=${viewport#*x}
  [ $((vw - 780)) -ge -1 ] && [ $((vw - 780)) -le 1 ] && [ $((vh - 660)) -ge -1 ] && [ $((vh - 660)) -le 1 ] ||
    fail "at $1 the popup's page is laid out in $viewport, not its logical 780x660"
  [ "$cut" = none ] || fail "at $1 the popup's sidebar is cut off: $cut"
  VIEWPORT=$viewport
}

# find_popup: the popup's window (WIN) among the window manager's mapped
# clients: a few requests, where a walk of the whole window tree took a
# loaded machine's X server up to half a minute.
find_popup() {
  local w
  for w in $(timeout 30 xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -oE '0x[0-9a-f]+'); do
    LC_ALL=C.UTF-8 timeout 30 xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qF '"Calyvane - Настройки"' &&
      WIN=$w && return 0
  done
  return 1
}

# wait_window W H [GAP]: the popup's window is W x H device pixels (and GAP
# pixels from the work area's right and bottom edges), read until it
# settles (for at most 120 s); sets WIN, X, Y, WIDTH, HEIGHT, and leaves
# them empty when the window could not be read.
wait_window() {
  local geometry dw dh dx dy end=$((SECONDS + 120))
  X= Y= WIDTH= HEIGHT=
  while [ "$SECONDS" -lt "$end" ]; do
    geometry=
    { [ -n "${WIN:-}" ] || find_popup; } &&
      geometry=$(timeout 30 xdotool getwindowgeometry --shell "$WIN" 2>/dev/null)
    if grep -q '^HEIGHT=[0-9]' <<<"$geometry"; then
      eval "$geometry"
      dw=$((WIDTH - $1)) dh=$((HEIGHT - $2)) dx=0 dy=0
      [ $# -ge 3 ] && dx=$((SCREEN_W - X - WIDTH - $3)) dy=$((SCREEN_H - Y - HEIGHT - $3))
      [ "${dw#-}" -le 2 ] && [ "${dh#-}" -le 2 ] && [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] && return 0
    else
      WIN=
    fi
    sleep 0.2
  done
  return 1
}

# start_app NAME: the application on a data folder of its own, up to the
# page's first report.
start_app() {
  export CALYVANE_DATA_DIR="$DATA/$1"
  mkdir -p "$CALYVANE_DATA_DIR"
  LOG="$DATA/$1.log"
  WIN=
  "$BIN" >"$LOG" 2>&1 &
  APP=$!
  PIDS+=("$APP")
  wait_for "$LOG" "👋 First run — opening the settings window once" 90 || fail "no first-run popup ($1)"
  wait_match "$LOG" "navigation refused window=settings uri=http://127.0.0.1:45999/viewport_" 90 ||
    fail "the popup's page did not report its viewport ($1)"
}

# stop_app NAME: SIGTERM ends the application. Its last flush of the X
# connection waits until the virtual display has drawn what it was sent: for
# a window of 3120x2640 device pixels a loaded machine took it up to a minute.
stop_app() {
  kill -TERM "$APP"
  wait_exit "$APP" 120 || fail "SIGTERM did not end the application ($1)"
}

# check_form NAME DPI GDK_SCALE GDK_DPI_SCALE: the popup at the desktop's
# whole scale (GDK_SCALE x DPI / 96 x GDK_DPI_SCALE) is 780x660 times that
# scale, 12 logical units from the work area's right and bottom edges; its
# page is laid out at 780x660 with nothing cut off, and is drawn.
check_form() {
  local scale want_w want_h gap shot colours end
  read -r scale want_w want_h gap <<<"$(awk -v d="$2" -v g="$3" -v k="$4" 'BEGIN {
    s = g * d * k / 96; printf "%s %d %d %d\n", s, 780 * s + 0.5, 660 * s + 0.5, 12 * s + 0.5 }')"
  check_page "$1 (scale $scale)" head
  wait_window "$want_w" "$want_h" "$gap" ||
    fail "at $1 (scale $scale) the popup is ${WIDTH:-?}x${HEIGHT:-?} at ${X:-?},${Y:-?}," \
      "not ${want_w}x${want_h} ${gap} pixels from the bottom-right corner of the ${SESSION_SCREEN} work area"
  # A window of 3120x2640 device pixels takes a software rasteriser some
  # seconds to draw, and a loaded machine's X server as long to hand over:
  # more than the page's bare ground, within a bound.
  shot="$DATA/$1.png"
  [ -n "${CALYVANE_E2E_SHOT_DIR:-}" ] && mkdir -p "$CALYVANE_E2E_SHOT_DIR" && shot="$CALYVANE_E2E_SHOT_DIR/popup-$1.png"
  colours=0
  end=$((SECONDS + 180))
  while [ "$SECONDS" -lt "$end" ]; do
    timeout 60 import -window "$WIN" "$shot" 2>/dev/null && colours=$(identify -format %k "$shot" 2>/dev/null)
    [ "${colours:-0}" -gt 100 ] && break
    sleep 1
  done
  [ "${colours:-0}" -gt 100 ] || fail "at $1 (scale $scale) the popup shows only its ground ($colours colours)"
  echo "popup at $1 (scale $scale): ${WIDTH}x${HEIGHT} at $X,$Y, page $VIEWPORT, nothing cut off"
}

# The forms: Xft.dpi, GDK_SCALE, GDK_DPI_SCALE (- for unset). Xft.dpi 96
# alone is the start of the last run below.
for form in "144 1 -" "192 1 -" "96 2 -" "144 2 -" "192 2 -" "192 2 0.5"; do
  read -r dpi gdk dpi_scale <<<"$form"
  name="dpi${dpi}-scale${gdk}"
  printf 'Xft.dpi: %s\n' "$dpi" | xrdb -nocpp -merge || fail "xrdb could not set Xft.dpi"
  xrdb -query | grep -q "Xft.dpi:[[:space:]]*$dpi\$" || fail "Xft.dpi $dpi is not in the X resources"
  if [ "$gdk" = 1 ]; then unset GDK_SCALE; else export GDK_SCALE=$gdk; fi
  if [ "$dpi_scale" = - ]; then
    unset GDK_DPI_SCALE
    dpi_scale=1
  else
    export GDK_DPI_SCALE=$dpi_scale
    name="$name-dpiscale$dpi_scale"
  fi
  start_app "$name"
  check_form "$name" "$dpi" "$gdk" "$dpi_scale"
  stop_app "$name"
done

# Xft.dpi 96 from a settings daemon (Xft/DPI, as a desktop's appearance
# settings set it), then changed to 144 while the popup is shown: the engine
# zooms the page at once, and the popup keeps its logical size with it.
command -v xsettingsd >/dev/null || fail "xsettingsd is not installed (scripts/setup installs it)"
unset GDK_SCALE GDK_DPI_SCALE
printf 'Xft.dpi: 96\n' | xrdb -nocpp -merge || fail "xrdb could not set Xft.dpi"
printf 'Xft/DPI %d\n' $((96 * 1024)) >"$DATA/xsettings"
xsettingsd -c "$DATA/xsettings" >"$DATA/xsettingsd.log" 2>&1 &
XSETTINGS=$!
PIDS+=("$XSETTINGS")
start_app dpi96-scale1
check_form dpi96-scale1 96 1 1
printf 'Xft/DPI %d\n' $((144 * 1024)) >"$DATA/xsettings"
kill -HUP "$XSETTINGS"
wait_window 1170 990 ||
  fail "after Xft/DPI changed to 144 the popup is ${WIDTH:-?}x${HEIGHT:-?}, not 1170x990 (780x660 logical)"
# The page reports again a second after its last resize.
REPORT="navigation refused window=settings uri=http://127.0.0.1:45999/viewport_"
reports=$(count "$LOG" "$REPORT")
for ((i = 0; i < 600; i++)); do
  [ "$(count "$LOG" "$REPORT")" -gt "$reports" ] && grep -F "$REPORT" "$LOG" | tail -n 1 | grep -qF "780x660/" && break
  sleep 0.1
done
check_page "Xft/DPI 144 (changed while shown)" tail
stop_app dpi96-scale1
echo "popup after Xft/DPI changed to 144 while shown: ${WIDTH}x${HEIGHT}, page $VIEWPORT, nothing cut off"
echo "popup font DPI end-to-end: ok"
