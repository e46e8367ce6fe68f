#!/usr/bin/env bash
# What the running application costs while nobody uses it, on its own Xvfb:
#   1. idle with the settings popup hidden, over IDLE_SECONDS (default 120):
#      the application (its process and its own web processes), and apart
#      from it the wallpaper host with its web processes and the other
#      processes it started (the player);
#   2. the popup shown (opened by a second launch), over POPUP_SECONDS
#      (default 20): the popup's own web processes, the application's
#      process, and all its processes together.
# Prints each figure as a percentage of one core. Goals: the application's
# process idle at most 0.1 %, the shown popup under 10 %.
# Beside the idle figure it measures, over the same seconds on the same
# display and in the same way, a peer started in the same run and in the
# same state as the application: a GTK window created hidden whose WebKitGTK
# web view has loaded a page, never shown, and one thread waking every 3 s
# as the application's host watchdog does (calyvane_idle_peer, built beside
# the application; IDLE_PEER names another); the measurement starts once
# its page has loaded. A machine that charges each wake-up of a large
# process a few milliseconds makes the absolute figures vary from run to
# run and machine to machine; the ratio of the application to the peer is
# the figure to judge (goal at most 1.0).
# Every process that ran in the window is counted, those that ended in it
# too. Each side runs under a parent of its own (calyvane_bench_reaper, a
# child subreaper that waits for every process of the tree whose own parent
# ended first), so a process of the tree that ends is reaped inside the
# tree, and its whole account (utime + stime, and cutime + cstime for the
# children it had reaped) lands in the cutime + cstime of a process of the
# tree. The sum of utime + stime + cutime + cstime over the tree (the
# parent's own utime + stime left out: it only waits) therefore grows by
# exactly the time the tree spent, whatever ended in between; each snapshot
# of it is read again until no process was reaped while it was taken. The
# parts (the application's process, its web processes, the wallpaper host
# and the rest) add up to that sum: a process that ended takes its account
# from before the window out of the part of the process that reaped it, its
# nearest ancestor still there, which received the whole of it. So "all
# together" is never below one of its parts. A thread that ends inside the
# window leaves its time in its process's account in the same way. That
# account comes in whole clock ticks, so a longer window is a finer figure;
# the tick's share is printed beside it.
# Usage: bench/idle_cpu.sh path/to/calyvane [IDLE_SECONDS] [POPUP_SECONDS]
set -euo pipefail
BIN=$(realpath "${1:?usage: bench/idle_cpu.sh path/to/calyvane [idle-seconds] [popup-seconds]}")
PEER=${IDLE_PEER:-$(dirname "$BIN")/calyvane_idle_peer}
REAPER=$(dirname "$BIN")/calyvane_bench_reaper
for program in "$PEER" "$REAPER"; do
  [ -x "$program" ] || {
    echo "idle_cpu: $program is not built (cmake --build <folder> --target calyvane_bench_programs)" >&2
    exit 1
  }
done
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
app=""       # the application's parent (calyvane_bench_reaper)
peer=""      # the peer's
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

wait_for() {  # TEXT SECONDS [LOG]
  local log=${3:-$WORK/app.log}
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$1" "$log" && return 0
    sleep 0.1
  done
  echo "idle_cpu: '$1' never logged" >&2
  tail -n 20 "$log" >&2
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
hz=$(getconf CLK_TCK)
percent() {  # TICKS SECONDS
  awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.3f", 100 * t / hz / s }'
}
# The only child of a parent (the program a reaper runs), once it has one.
child_of() {
  local p
  for _ in $(seq 100); do
    p=$(cat /proc/"$1"/task/*/children 2>/dev/null | awk '{ print $1; exit }')
    [ -n "$p" ] && { echo "$p"; return 0; }
    sleep 0.1
  done
  return 1
}
# account ROOT PROGRAM: one line per process of the tree under ROOT (a
# reaper running PROGRAM), "pid ppid part ticks":
#   root     the reaper; ticks are its cutime + cstime alone (what ended
#            after its own parent)
#   app      PROGRAM's process, utime + stime (all its threads, also those
#            that ended)
#   appc     PROGRAM's cutime + cstime (the children it reaped), under
#            PROGRAM's pid with a "c" after it
#   web      PROGRAM's own web processes (its direct WebKit* children)
#   hostweb  the other web processes of the tree (the wallpaper host's)
#   others   every other process of the tree
# and for all but root and app, ticks are utime + stime + cutime + cstime.
# Taken again until no process of the tree was reaped while it was read.
account() {
  local tries p f ppid comm pids again out
  for ((tries = 0; tries < 50; tries++)); do
    pids=$(tree "$1")
    out=""
    for p in $pids; do
      f=$(cat /proc/"$p"/stat 2>/dev/null) || continue
      comm=${f#*(}
      comm=${comm%)*}
      f=${f##*) }
      read -r -a a <<<"$f"
      ppid=${a[1]}
      if [ "$p" = "$1" ]; then
        out+="$p $ppid root $((a[13] + a[14]))"$'\n'
      elif [ "$p" = "$2" ]; then
        out+="$p $ppid app $((a[11] + a[12]))"$'\n'"${p}c $p appc $((a[13] + a[14]))"$'\n'
      elif [ "$ppid" = "$2" ] && [[ $comm == WebKit* ]]; then
        out+="$p $ppid web $((a[11] + a[12] + a[13] + a[14]))"$'\n'
      elif [[ $comm == WebKitWebProc* ]]; then
        out+="$p $ppid hostweb $((a[11] + a[12] + a[13] + a[14]))"$'\n'
      else
        out+="$p $ppid others $((a[11] + a[12] + a[13] + a[14]))"$'\n'
      fi
    done
    again=$(tree "$1")
    [ "$pids" = "$again" ] && break
  done
  printf '%s' "$out"
}
# window BEFORE AFTER: the ticks each part spent between two accounts, as
# "root app appc web hostweb others all" (all: the sum of the parts). A
# process there at both ends counts its growth, one that started in
# between its whole account. One that ended in between went whole into the
# cutime of the process that reaped it (the nearest of its ancestors still
# there, the reaper at the last): its account from before the window is
# taken out of that process's part.
window() {
  awk '
    NR == FNR { before[$1] = $4; bppid[$1] = $2; next }
    { after[$1] = $4; part[$1] = $3 }
    END {
      for (p in after) d[part[p]] += after[p] - (p in before ? before[p] : 0)
      for (p in before) {
        if (p in after || p ~ /c$/) continue
        q = bppid[p]
        while ((q in bppid) && !(q in after)) q = bppid[q]
        reaper = (q in after) ? (part[q] == "app" ? q "c" : q) : ""
        d[reaper == "" ? "root" : part[reaper]] -= before[p]
      }
      all = 0
      n = split("root app appc web hostweb others", names, " ")
      for (i = 1; i <= n; i++) { printf "%d ", d[names[i]]; all += d[names[i]] }
      printf "%d\n", all
    }' <(echo "$1") <(echo "$2")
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

"$REAPER" "$BIN" >"$WORK/app.log" 2>&1 &
app=$!
"$REAPER" "$PEER" >"$WORK/peer.log" 2>&1 &
peer=$!
app_pid=$(child_of "$app") || { echo "idle_cpu: the application did not start" >&2; exit 1; }
peer_pid=$(child_of "$peer") || { echo "idle_cpu: the peer did not start" >&2; exit 1; }
wait_for "📡 Starting event loop..." 120
wait_for "idle peer: page loaded" 120 "$WORK/peer.log"
sleep "$SETTLE_SECONDS"
kill -0 "$peer_pid" 2>/dev/null || {
  echo "idle_cpu: the peer ended before the measurement" >&2
  tail -n 20 "$WORK/peer.log" >&2
  exit 1
}
# The application, its process and its own web processes, is what the goal
# is for; the wallpaper's page it draws (the host, its web processes) keeps
# a 1 s liveness beat even when paused, and is reported beside it.
before_app=$(account "$app" "$app_pid")
before_peer=$(account "$peer" "$peer_pid")
before_ns=$(thread_ns "$app_pid")
before_tids=$(tids "$app_pid")
sleep "$IDLE_SECONDS"
after_app=$(account "$app" "$app_pid")
after_peer=$(account "$peer" "$peer_pid")
idle_ns=$(window_ns "$before_ns" "$(thread_ns "$app_pid")")
after_tids=$(tids "$app_pid")
came_went=$(comm -3 <(sort <<<"$before_tids") <(sort <<<"$after_tids") | wc -l)
ended=$(comm -23 <(cut -d' ' -f1 <<<"$before_app" | sort) <(cut -d' ' -f1 <<<"$after_app" | sort) | wc -l)
load=$(cut -d' ' -f1-3 /proc/loadavg)
read -r a_root a_app a_appc a_web a_hostweb a_others a_all <<<"$(window "$before_app" "$after_app")"
read -r _ _ _ _ _ _ peer_ticks <<<"$(window "$before_peer" "$after_peer")"
app_ticks=$((a_app + a_appc + a_web))
echo "idle, popup hidden, ${IDLE_SECONDS} s (load average $load): the application (its process and its own web processes) $(percent "$app_ticks" "$IDLE_SECONDS") % of a core"
echo "  peer (a hidden GTK+WebKitGTK window with its page loaded, one thread waking every 3 s; every process of it), same seconds: $(percent "$peer_ticks" "$IDLE_SECONDS") %; the application $(awk -v a="$app_ticks" -v p="$peer_ticks" 'BEGIN { if (p > 0) printf "%.2f", a / p; else printf "n/a" }')x the peer (goal <= 1.0); one clock tick is $(percent 1 "$IDLE_SECONDS") %"
kill -TERM "$peer" 2>/dev/null && wait "$peer" 2>/dev/null || true
peer=""
echo "  the application's process alone $(percent "$a_app" "$IDLE_SECONDS") % (goal <= 0.1); the scheduler's exact account of its threads, the ones that ended in the window without their time: $(awk -v n="$idle_ns" -v s="$IDLE_SECONDS" 'BEGIN { printf "%.3f", n / 1e7 / s }') %; threads started or ended in the window: $came_went"
echo "  the wallpaper host and the other processes it started $(percent $((a_hostweb + a_others + a_root)) "$IDLE_SECONDS") %; all together $(percent "$a_all" "$IDLE_SECONDS") %; processes that ended in the window: $ended"
# IDLE_BREAKDOWN=1: which of the application's threads woke (with the
# scheduler's exact account of each), and each process apart, over a second
# window of the same length.
if [ "${IDLE_BREAKDOWN:-0}" = 1 ]; then
  breakdown "$IDLE_SECONDS" $(ls /proc/"$app_pid"/task | sed "s|^|$app_pid/task/|") $(tree "$app_pid")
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
# The popup's web processes are the application's own children; those of
# the wallpaper host (which draws the scene, in software here) sit under
# the host and are reported apart.
before_app=$(account "$app" "$app_pid")
sleep "$POPUP_SECONDS"
read -r a_root a_app a_appc a_web a_hostweb a_others a_all <<<"$(window "$before_app" "$(account "$app" "$app_pid")")"
echo "popup shown, ${POPUP_SECONDS} s: the popup's web processes $(percent "$a_web" "$POPUP_SECONDS") % of a core (goal < 10); the application's process $(percent "$a_app" "$POPUP_SECONDS") %"
echo "  all web processes (the wallpaper host's too) $(percent $((a_web + a_hostweb)) "$POPUP_SECONDS") %; the application and all its processes $(percent "$a_all" "$POPUP_SECONDS") %"
