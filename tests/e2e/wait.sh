# Waiting helpers shared by the end-to-end scripts (sourced).

# The application reads and writes the desktop's wallpaper settings: in a
# test they stay in memory, never in the user's own settings database (whose
# writer would otherwise be started over a bus the virtual display may not
# have, and can hang there).
export GSETTINGS_BACKEND=memory

# wait_for FILE TEXT SECONDS: the fixed text appears in the file.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# wait_exit PID SECONDS: sets EXIT_CODE once the process has ended.
wait_exit() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      EXIT_CODE=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# count FILE TEXT: how many lines hold the fixed text (0 without the file).
count() {
  local n
  n=$(grep -cF -- "$2" "$1" 2>/dev/null)
  echo "${n:-0}"
}

# wait_match FILE REGEX SECONDS: an extended regular expression matches a line.
wait_match() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qE -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# settings_field PATH: the value at a dotted path in the application's
# settings file under CALYVANE_DATA_DIR, as JSON (booleans read true/false).
settings_field() {
  node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));
    console.log(JSON.stringify(process.argv[2].split(".").reduce((o,k)=>o==null?o:o[k],s)))' \
    "$CALYVANE_DATA_DIR/appdata/calyvane-settings.json" "$1" 2>/dev/null
}

# wait_field PATH VALUE SECONDS: the settings file holds the value (it is
# written a moment after the change that makes it).
wait_field() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [ "$(settings_field "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# wait_count FILE TEXT SECONDS COUNT: the fixed text appears COUNT times.
wait_count() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [ "$(count "$1" "$2")" -ge "$4" ] && return 0
    sleep 0.1
  done
  return 1
}

# host_web_processes PID: the web processes that the process PID started
# (directly or through a sandbox helper).
host_web_processes() {
  local p a
  for p in $(pgrep -f WebKitWebProcess); do
    a=$p
    while [ -n "$a" ] && [ "$a" -gt 1 ]; do
      [ "$a" = "$1" ] && { echo "$p"; break; }
      a=$(ps -o ppid= -p "$a" 2>/dev/null | tr -d ' ')
    done
  done
}

# wait_web_processes PID COUNT SECONDS: the process PID has COUNT web processes.
wait_web_processes() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [ "$(host_web_processes "$1" | wc -l)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
