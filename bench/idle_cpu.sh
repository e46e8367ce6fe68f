#!/usr/bin/env bash
# What the running application costs while nobody uses it, on its own Xvfb:
#   1. idle with the settings popup hidden, over IDLE_SECONDS (default 120):
#      the application (its process with every thread it had in the window,
#      also those that ended, and its own web processes), and apart from it
#      the wallpaper host with its web processes and the other processes it
#      started (the player);
#   2. the popup shown (opened by a second launch), over POPUP_SECONDS
#      (default 20): the popup's own web processes, the application's
#      process, and apart from them the wallpaper host's web processes.
# Prints each figure as a percentage of one core. Goals: the application's
# process idle at most 0.1 %, the shown popup under 10 %.
# Beside the idle figure it measures, over the same seconds on the same
# display and in the same way, a peer started in the same run: a bare GTK
# window with a WebKitGTK web view and one thread waking every 3 s
# (calyvane_idle_peer, built beside the application; IDLE_PEER names
# another), its process and its web processes. A machine that charges each
# wake-up of a large process a few milliseconds makes the absolute figures
# vary from run to run and machine to machine; the ratio of the application
# to the peer is the figure to judge (goal at most 1.0).
# Whole processes are measured by the kernel's account of each process
# (utime + stime, and cutime + cstime for children it waited for): a
# thread that ends inside the window leaves its time there, where a sum
# over the threads alive at the end would drop it (the web engine's IPC
# threads come and go). That account comes in whole clock ticks, so a
# longer window is a finer figure; the tick's share is printed beside it.
# Usage: bench/idle_cpu.sh path/to/calyvane [IDLE_SECONDS] [POPUP_SECONDS]
set -euo pipefail
BIN=$(realpath "${1:?usage: bench/idle_cpu.sh path/to/calyvane [idle-seconds] [popup-seconds]}")
PEER=${IDLE_PEER:-$(dirname "$BIN")/calyvane_idle_peer}
[ -x "$PEER" ] || {
  echo "idle_cpu: the peer $PEER is not built (cmake --build <folder> --target calyvane_idle_peer)" >&2
  exit 1
}
IDLE_SECONDS=${2:-120}
POPUP_SECONDS=${3:-20}
SETTLE_SECONDS=${SETTLE_SECONDS:-15}
WORK=$(mktemp -d /tmp/calyvane-idle-XXXXXX)
export CALYVANE_DATA_DIR="$WORK/data"
export CALYVANE_LOG_COLOR=0
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS CALYVANE_LEGACY_WALLPAPER
# REDUCED_MOTION=1: the desktop asks for reduced motion (GTK's animations
# off, which the web views read as prefers-reduced-motion), for comparison.
if [ "${REDUCED_MOTION:-0}" = 1 ]; then
  export XDG_CONFIG_HOME="$WORK/config"
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-enable-animations=0\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
fi
# Not a first run: the popup stays hidden until asked for.
mkdir -p "$CALYVANE_DATA_DIR/appdata"
echo '{"firstRunShown": true}' >"$CALYVANE_DATA_DIR/appdata/calyvane-settings.json"

n=120
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
peer=""
finish() {
  # Every step runs: a child that died with a signal must not stop the
  # clean-up (its wait answers non-zero) and leave the display and bus behind.
  set +e
  [ -n "$peer" ] && kill -TERM "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  [ -n "$app" ] && kill -TERM "$app" 2>/dev/null && wait "$app" 2>/dev/null
  kill -TERM "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  [ -n "${bus_pid:-}" ] && kill -TERM "$bus_pid" 2>/dev/null
  rm -rf "$WORK"
}
trap finish EXIT
# A private session bus: without one GLib autolaunches a bus tied to the
# display, which can hang the application's start for good.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 </dev/null 2>/dev/null) || bus=""
bus_pid=$(sed -n 2p <<<"$bus")
[ -n "$bus_pid" ] && export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

wait_for() {  # TEXT SECONDS
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$1" "$WORK/app.log" && return 0
    sleep 0.1
  done
  echo "idle_cpu: '$1' never logged" >&2
  tail -n 20 "$WORK/app.log" >&2
  exit 1
}

# The pid and every descendant of it.
tree() {
  local all=("$1") i=0 p
  while [ $i -lt ${#all[@]} ]; do
    for p in $(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null); do all+=("$p"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
# Total CPU ticks (user + system) of the given pids.
ticks() {
  local sum=0 p f
  for p in "$@"; do
    f=$(cat /proc/"$p"/stat 2>/dev/null) || continue
    f=${f##*) }
    read -r -a a <<<"$f"
    sum=$((sum + a[11] + a[12]))
  done
  echo "$sum"
}
# Total CPU ticks of the given processes with the children each has waited
# for (cutime + cstime): a web process that ends and is reaped in the
# window keeps its time in its parent's account.
ticks_reaped() {
  local sum=0 p f
  for p in "$@"; do
    f=$(cat /proc/"$p"/stat 2>/dev/null) || continue
    f=${f##*) }
    read -r -a a <<<"$f"
    sum=$((sum + a[11] + a[12] + a[13] + a[14]))
  done
  echo "$sum"
}
hz=$(getconf CLK_TCK)
percent() {  # TICKS SECONDS
  awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.3f", 100 * t / hz / s }'
}
web_processes() {
  local p
  for p in $(tree "$app"); do
    [ "$p" = "$app" ] && continue
    if grep -q WebKitWebProc /proc/"$p"/comm 2>/dev/null; then echo "$p"; fi
  done
}
# A process and the web engine's processes it started itself (web, network
# and other helper processes are its direct children): what belongs to it,
# as against the wallpaper host and the player, which are programs of their
# own.
own_processes() {
  local p
  echo "$1"
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    if grep -q '^WebKit' /proc/"$p"/comm 2>/dev/null; then echo "$p"; fi
  done
}
# "pid ticks" lines for a process and its own web processes (ticks_reaped
# of each), for window_ticks.
own_ticks() {
  local p
  for p in $(own_processes "$1"); do echo "$p $(ticks_reaped "$p")"; done
}
# Ticks spent between two own_ticks lists: the difference for a process in
# both, the whole account of one started in between (the web engine may
# start its processes late on a loaded machine). One that ended in between
# is not in the second list; what it spent went to its parent's cutime.
window_ticks() {  # BEFORE AFTER
  awk 'NR == FNR { before[$1] = $2; next } { sum += $2 - ($1 in before ? before[$1] : 0) } END { printf "%d", sum }' \
    <(echo "$1") <(echo "$2")
}
# Threads of a pid, one tid a line.
tids() { ls /proc/"$1"/task 2>/dev/null; }
# The scheduler's own account of a pid or task: nanoseconds on a processor
# and the number of times it was put on one (each wake-up at least once).
# Exact where the ticks above are samples: an idle thread that wakes now and
# then is charged a whole tick or nothing.
sched() { cut -d' ' -f1,3 /proc/"$1"/schedstat 2>/dev/null || echo "0 0"; }
# The scheduler's own account of each thread of a pid: "tid nanoseconds"
# lines, the time each has spent on a processor.
thread_ns() {
  local f ns tid
  for f in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$f" 2>/dev/null || continue
    tid=${f%/schedstat}
    echo "${tid##*/} $ns"
  done
}
# Nanoseconds a pid's threads spent on a processor between two thread_ns
# lists: the difference for a thread in both, the whole account of one
# started in between (a thread that ended in between is not counted: its
# account went with it).
window_ns() {  # BEFORE AFTER
  awk 'NR == FNR { before[$1] = $2; next } { sum += $2 - ($1 in before ? before[$1] : 0) } END { printf "%d", sum }' \
    <(echo "$1") <(echo "$2")
}
# Each process's share over SECONDS, by name, for the figures' breakdown.
breakdown() {  # SECONDS PIDS...
  local s=$1 p
  shift
  declare -A before before_sched
  for p in "$@"; do
    before[$p]=$(ticks "$p")
    before_sched[$p]=$(sched "$p")
  done
  sleep "$s"
  local line ns0 runs0 ns1 runs1
  for p in "$@"; do
    line="  $(cat /proc/"$p"/comm 2>/dev/null || echo gone) ($p): $(percent $(($(ticks "$p") - ${before[$p]})) "$s") %"
    # A thread's own account (a process's schedstat is its first thread's).
    if [[ $p == */task/* ]]; then
      read -r ns0 runs0 <<<"${before_sched[$p]}"
      read -r ns1 runs1 <<<"$(sched "$p")"
      line="$line; on a processor $(awk -v n=$((ns1 - ns0)) 'BEGIN { printf "%.1f", n / 1e6 }') ms, $((runs1 - runs0)) runs"
    fi
    echo "$line"
  done
}

"$BIN" >"$WORK/app.log" 2>&1 &
app=$!
"$PEER" >"$WORK/peer.log" 2>&1 &
peer=$!
wait_for "📡 Starting event loop..." 120
sleep "$SETTLE_SECONDS"
kill -0 "$peer" 2>/dev/null || {
  echo "idle_cpu: the peer ended before the measurement" >&2
  tail -n 20 "$WORK/peer.log" >&2
  exit 1
}
# The application, its process and its own web processes, is what the goal
# is for; the wallpaper's page it draws (the host, its web processes) keeps
# a 1 s liveness beat even when paused, and is reported beside it.
all=$(tree "$app")
own=$(own_processes "$app" | tr '\n' ' ')
others=""
for p in $all; do
  case " $own " in *" $p "*) continue ;; esac
  others="$others $p"
done
before_own=$(own_ticks "$app")
before_peer=$(own_ticks "$peer")
before_app=$(ticks_reaped "$app")
before_others=$(ticks $others)
before_all=$(ticks $all)
before_ns=$(thread_ns "$app")
before_tids=$(tids "$app")
sleep "$IDLE_SECONDS"
app_ticks=$(window_ticks "$before_own" "$(own_ticks "$app")")
peer_ticks=$(window_ticks "$before_peer" "$(own_ticks "$peer")")
after_app=$(ticks_reaped "$app")
idle_ns=$(window_ns "$before_ns" "$(thread_ns "$app")")
after_tids=$(tids "$app")
came_went=$(comm -3 <(sort <<<"$before_tids") <(sort <<<"$after_tids") | wc -l)
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "idle, popup hidden, ${IDLE_SECONDS} s (load average $load): the application (its process and its own web processes) $(percent "$app_ticks" "$IDLE_SECONDS") % of a core"
echo "  peer (a bare GTK+WebKitGTK window, one thread waking every 3 s; its process and its web processes), same seconds: $(percent "$peer_ticks" "$IDLE_SECONDS") %; the application $(awk -v a="$app_ticks" -v p="$peer_ticks" 'BEGIN { if (p > 0) printf "%.2f", a / p; else printf "n/a" }')x the peer (goal <= 1.0); one clock tick is $(percent 1 "$IDLE_SECONDS") %"
kill -TERM "$peer" 2>/dev/null && wait "$peer" 2>/dev/null || true
peer=""
echo "  the application's process alone $(percent $((after_app - before_app)) "$IDLE_SECONDS") % (goal <= 0.1); the scheduler's exact account of its threads, the ones that ended in the window without their time: $(awk -v n="$idle_ns" -v s="$IDLE_SECONDS" 'BEGIN { printf "%.3f", n / 1e7 / s }') %; threads started or ended in the window: $came_went"
echo "  the wallpaper host and the other processes it started $(percent $(($(ticks $others) - before_others)) "$IDLE_SECONDS") %; all together $(percent $(($(ticks $all) - before_all)) "$IDLE_SECONDS") %"
# IDLE_BREAKDOWN=1: which of the application's threads woke (with the
# scheduler's exact account of each), and each process apart, over a second
# window of the same length.
if [ "${IDLE_BREAKDOWN:-0}" = 1 ]; then
  breakdown "$IDLE_SECONDS" $(ls /proc/"$app"/task | sed "s|^|$app/task/|") $all
fi

"$BIN" >"$WORK/second.log" 2>&1 || true
# A loaded machine may take a while to build the popup's web view.
for _ in $(seq 600); do
  xdotool search --onlyvisible --name '^Calyvane( - |$)' >/dev/null 2>&1 && break
  sleep 0.1
done
popup=$(xdotool search --onlyvisible --name '^Calyvane( - |$)' 2>/dev/null | head -n 1) || true
[ -n "$popup" ] || {
  echo "idle_cpu: the popup never showed" >&2
  tail -n 20 "$WORK/app.log" "$WORK/second.log" >&2
  exit 1
}
# Focused, as a user looking at it has it (unfocused, its backdrop rests).
xdotool windowfocus "$popup" 2>/dev/null || true
sleep "$SETTLE_SECONDS"
pids=$(tree "$app")
web=$(web_processes)
# The popup's web processes are the application's own children; those of
# the wallpaper host (which draws the scene, in software here) sit under
# the host and are reported apart.
own_web=""
for p in $(cat /proc/"$app"/task/*/children 2>/dev/null); do
  if grep -q WebKitWebProc /proc/"$p"/comm 2>/dev/null; then own_web="$own_web $p"; fi
done
before_all=$(ticks $pids)
before_web=$(ticks $web)
before_own=$(ticks $own_web)
before_app=$(ticks "$app")
sleep "$POPUP_SECONDS"
echo "popup shown, ${POPUP_SECONDS} s: the popup's web processes $(percent $(($(ticks $own_web) - before_own)) "$POPUP_SECONDS") % of a core (goal < 10); the application's process $(percent $(($(ticks "$app") - before_app)) "$POPUP_SECONDS") %"
echo "  all web processes (the wallpaper host's too) $(percent $(($(ticks $web) - before_web)) "$POPUP_SECONDS") %; the application and all its processes $(percent $(($(ticks $pids) - before_all)) "$POPUP_SECONDS") %"
