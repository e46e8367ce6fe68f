#!/usr/bin/env bash
# A desktop session like a user's, for the end-to-end runs and the X11 tests.
#
# Sourced by a test script (after it set its own EXIT trap, which is kept and
# runs first), or run as `session.sh COMMAND ARGS...` to run one program in
# a session and end the session after it. What it starts:
#   - Xvfb on a free display, software OpenGL only;
#   - openbox as the window manager (windows get frames, as on a desktop);
#   - a private session bus, with GSettings on a dconf database of the
#     session's own holding distinct light and dark pictures;
#   - RandR monitors set with `xrandr --setmonitor`: the one that bears the
#     output is on the right, the left one has no output;
#   - a StatusNotifier watcher and tray host (now, later or never).
#
# Set before sourcing (all optional):
#   SESSION_SCREEN    screen size, default 1280x800
#   SESSION_MONITORS  split (default: the layout above) or single (the
#                     output's own monitor only)
#   SESSION_TRAY      now (default), late (the script calls session_tray_start)
#                     or none
#   SESSION_WM        openbox (default) or none (a bare X server, to tell a
#                     fault of the window manager's making from another)
#   SESSION_ICONS     none (default), opaque (pcmanfm drawing the desktop's
#                     icons in an opaque window, with a profile and a home of
#                     the session's own) or see-through (picom as the
#                     compositing manager and SESSION_ICON_CLIENT, a program
#                     mapping a desktop window with an alpha channel); the
#                     script may switch with session_icons_stop and
#                     session_icons_start MODE, where one more mode is
#                     opaque-stand-in (SESSION_ICON_CLIENT drawing an opaque
#                     desktop window, without a compositor, given
#                     SESSION_ICON_ARGS such as --area=X,Y,WxH)
#
# After it: DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR are this session's; SESSION_LIGHT_URI / SESSION_DARK_URI
# name the user's own pictures. Every wait is bounded.

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

SESSION_DIR=$(mktemp -d /tmp/calyvane-session-XXXXXX)
SESSION_PIDS=()
SESSION_TRAY_PIDS=()

session_note() { echo "session: $*" >&2; }

# session_stop: ends what the session started, newest first.
session_stop() {
  session_tray_stop
  local i
  for ((i = ${#SESSION_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${SESSION_PIDS[$i]}" 2>/dev/null
  done
  for p in "${SESSION_PIDS[@]}"; do
    for ((i = 0; i < 30; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
  done
  SESSION_PIDS=()
  rm -rf "$SESSION_DIR"
}

# session_wm_ready: openbox has announced itself on the root window.
session_wm_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}

# session_top WINDOW: the root's child that holds the window (the window
# manager's frame, or the window itself), as 0x-hex.
session_top() {
  local w parent root
  w=$(printf '0x%x' "$1")
  root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  while :; do
    parent=$(xwininfo -id "$w" -tree 2>/dev/null | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    [ -z "$parent" ] || [ "$parent" = "$root" ] && break
    w=$parent
  done
  echo "$w"
}

# session_monitors split|single: the RandR monitor layout.
session_monitors() {
  local w h output half
  w=${SESSION_SCREEN%x*}
  h=${SESSION_SCREEN#*x}
  output=$(xrandr 2>/dev/null | awk '/ connected/ {print $1; exit}')
  for m in $(xrandr --listmonitors 2>/dev/null | awk 'NR > 1 {print $2}' | tr -d '+*'); do
    xrandr --delmonitor "$m" >/dev/null 2>&1
  done
  [ "$1" = split ] || return 0
  half=$((w / 2))
  # The output's monitor on the right half, a monitor without an output on
  # the left: the monitors' origin is not the output's.
  xrandr --setmonitor CV-OUT "$((w - half))/254x$h/286+$half+0" "${output:-screen}" >/dev/null 2>&1 || return 1
  xrandr --setmonitor CV-NONE "$half/254x$h/286+0+0" none >/dev/null 2>&1 || return 1
}

# session_tray_start [wait]: a StatusNotifier watcher and a tray host, as a
# desktop starts them at login (possibly after the application); with
# "wait", returns once the host has registered with the watcher.
session_tray_start() {
  command -v status-notifier-watcher >/dev/null && command -v gtk-sni-tray-standalone >/dev/null || {
    session_note "no StatusNotifier watcher or tray host installed (scripts/setup installs them)"
    return 1
  }
  [ ${#SESSION_TRAY_PIDS[@]} -gt 0 ] && return 0
  status-notifier-watcher >"$SESSION_DIR/watcher.log" 2>&1 &
  SESSION_TRAY_PIDS+=($!)
  local i
  for ((i = 0; i < 100; i++)); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  session_tray_host_start "${1:-}"
}

# session_tray_host_start [wait] / session_tray_host_stop: the tray host
# alone comes and goes (the watcher stays).
session_tray_host_start() {
  gtk-sni-tray-standalone --bottom >"$SESSION_DIR/tray.log" 2>&1 &
  SESSION_TRAY_HOST=$!
  SESSION_TRAY_PIDS+=("$SESSION_TRAY_HOST")
  [ "${1:-}" = wait ] || return 0
  session_tray_host_registered true 20
}
session_tray_host_stop() {
  [ -n "${SESSION_TRAY_HOST:-}" ] || return 0
  kill "$SESSION_TRAY_HOST" 2>/dev/null
  wait "$SESSION_TRAY_HOST" 2>/dev/null
  SESSION_TRAY_HOST=
  session_tray_host_registered false 10
}

# session_tray_host_registered true|false SECONDS: the watcher says so.
session_tray_host_registered() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
      2>/dev/null | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}

session_tray_stop() {
  local i
  for ((i = ${#SESSION_TRAY_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${SESSION_TRAY_PIDS[$i]}" 2>/dev/null
    wait "${SESSION_TRAY_PIDS[$i]}" 2>/dev/null
  done
  SESSION_TRAY_PIDS=()
  SESSION_TRAY_HOST=
}

# session_icons_start opaque|see-through|opaque-stand-in: a program drawing the desktop's
# icons in a desktop window of its own, as most desktops run; returns once
# its window is viewable. session_icons_stop ends it (and the compositor).
session_icons_start() {
  local i
  SESSION_ICON_PIDS=()
  case "$1" in
    opaque)
      mkdir -p "$SESSION_DIR/home"
      HOME="$SESSION_DIR/home" pcmanfm --desktop --profile calyvane-session >"$SESSION_DIR/icons.log" 2>&1 &
      SESSION_ICON_PIDS+=($!)
      SESSION_ICON_CLASS=pcmanfm
      ;;
    see-through)
      [ -x "${SESSION_ICON_CLIENT:-}" ] || { session_note "SESSION_ICON_CLIENT is not a program"; return 1; }
      picom --config /dev/null --backend xrender --no-vsync >"$SESSION_DIR/picom.log" 2>&1 &
      SESSION_ICON_PIDS+=($!)
      # The client maps its window once the compositor has taken the screen.
      "$SESSION_ICON_CLIENT" ${SESSION_ICON_ARGS:-} >"$SESSION_DIR/icons.log" 2>&1 &
      SESSION_ICON_PIDS+=($!)
      SESSION_ICON_CLASS=IconWindowTest
      ;;
    opaque-stand-in)
      [ -x "${SESSION_ICON_CLIENT:-}" ] || { session_note "SESSION_ICON_CLIENT is not a program"; return 1; }
      "$SESSION_ICON_CLIENT" --opaque ${SESSION_ICON_ARGS:-} >"$SESSION_DIR/icons.log" 2>&1 &
      SESSION_ICON_PIDS+=($!)
      SESSION_ICON_CLASS=IconWindowTest
      ;;
    *) return 1 ;;
  esac
  SESSION_PIDS+=("${SESSION_ICON_PIDS[@]}")
  for ((i = 0; i < 200; i++)); do
    SESSION_ICON_WINDOW=$(session_icon_window)
    [ -n "$SESSION_ICON_WINDOW" ] && break
    sleep 0.1
  done
  [ -n "$SESSION_ICON_WINDOW" ] || { session_note "no icon window appeared"; return 1; }
}
session_icons_stop() {
  local p i
  for p in "${SESSION_ICON_PIDS[@]}"; do
    kill "$p" 2>/dev/null
    for ((i = 0; i < 30; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  SESSION_ICON_PIDS=()
  SESSION_ICON_WINDOW=
}
# session_icon_window: the viewable desktop window of the icon program.
session_icon_window() {
  local w
  for w in $(xdotool search --onlyvisible --class "${SESSION_ICON_CLASS:-none}" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DESKTOP && { printf '0x%x\n' "$w"; return; }
  done
}

# session_picture KEY: the value of an org.gnome.desktop.background key.
session_picture() { gsettings get org.gnome.desktop.background "$1" 2>/dev/null | tr -d "'"; }

session_start() {
  : "${SESSION_SCREEN:=1280x800}"
  : "${SESSION_MONITORS:=split}"
  : "${SESSION_TRAY:=now}"
  local i

  # Software OpenGL only, as in many virtual machines.
  export LIBGL_ALWAYS_SOFTWARE=1
  export GALLIUM_DRIVER=llvmpipe
  unset WAYLAND_DISPLAY

  Xvfb -displayfd 3 -screen 0 "${SESSION_SCREEN}x24" -nolisten tcp -noreset \
    3>"$SESSION_DIR/display" >"$SESSION_DIR/xvfb.log" 2>&1 &
  SESSION_PIDS+=($!)
  for ((i = 0; i < 100; i++)); do [ -s "$SESSION_DIR/display" ] && break; sleep 0.1; done
  [ -s "$SESSION_DIR/display" ] || { session_note "Xvfb did not start"; return 1; }
  export DISPLAY=":$(head -n 1 "$SESSION_DIR/display")"

  # The settings database and the runtime folder are the session's own (a
  # test that made its own runtime folder keeps it).
  export XDG_CONFIG_HOME="$SESSION_DIR/config"
  case "${XDG_RUNTIME_DIR:-}" in
    /tmp/*) ;;
    *) export XDG_RUNTIME_DIR="$SESSION_DIR/runtime" ;;
  esac
  mkdir -p "$XDG_CONFIG_HOME"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export GSETTINGS_BACKEND=dconf
  dbus-daemon --session --nofork --print-address=3 3>"$SESSION_DIR/bus" >/dev/null 2>&1 &
  SESSION_PIDS+=($!)
  for ((i = 0; i < 100; i++)); do grep -q unix: "$SESSION_DIR/bus" 2>/dev/null && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$SESSION_DIR/bus")
  [ -n "$DBUS_SESSION_BUS_ADDRESS" ] || { session_note "the session bus did not start"; return 1; }

  # The user's own pictures: a light one and a dark one.
  mkdir -p "$SESSION_DIR/pictures"
  SESSION_LIGHT_URI="file://$SESSION_DIR/pictures/own-light.png"
  SESSION_DARK_URI="file://$SESSION_DIR/pictures/own-dark.png"
  convert -size 64x40 xc:'#d8e4f0' "$SESSION_DIR/pictures/own-light.png" 2>/dev/null
  convert -size 64x40 xc:'#202830' "$SESSION_DIR/pictures/own-dark.png" 2>/dev/null
  printf "[org/gnome/desktop/background]\npicture-uri='%s'\npicture-uri-dark='%s'\npicture-options='zoom'\n" \
    "$SESSION_LIGHT_URI" "$SESSION_DARK_URI" | dconf load / 2>"$SESSION_DIR/dconf.log"
  [ "$(session_picture picture-uri-dark)" = "$SESSION_DARK_URI" ] || {
    session_note "the dconf database does not keep the pictures"
    return 1
  }

  if [ "${SESSION_WM:-openbox}" = openbox ]; then
    openbox --sm-disable >"$SESSION_DIR/wm.log" 2>&1 &
    SESSION_PIDS+=($!)
    for ((i = 0; i < 100; i++)); do session_wm_ready && break; sleep 0.1; done
    session_wm_ready || { session_note "openbox did not start"; return 1; }
  fi

  session_monitors "$SESSION_MONITORS" || { session_note "cannot set the monitors"; return 1; }

  if [ "$SESSION_TRAY" = now ]; then
    session_tray_start || session_note "running without a tray host"
  fi
  case "${SESSION_ICONS:-none}" in
    opaque | see-through) session_icons_start "$SESSION_ICONS" || return 1 ;;
  esac
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  # Run as a command: one program in a session.
  [ $# -gt 0 ] || { echo "usage: session.sh COMMAND [ARGS...]" >&2; exit 2; }
  trap session_stop EXIT
  session_start || exit 1
  "$@"
  exit $?
fi

# Sourced: the session ends after the script's own clean-up.
SESSION_OLD_TRAP=$(trap -p EXIT | sed -e "s/^trap -- '//" -e "s/' EXIT$//")
trap "${SESSION_OLD_TRAP:+$SESSION_OLD_TRAP; }session_stop" EXIT
session_start || { echo "FAIL: the desktop session did not start"; exit 1; }
