#!/usr/bin/env bash
# scripts/setup waits out another run of the package manager. Lock files of
# the test's own stand in for apt's (the real ones are never touched): held
# the way dpkg and apt hold theirs (an fcntl lock) and as a whole-file lock,
# each for a few seconds while the waiting part of the script runs. Every wait is
# bounded.
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(mktemp -d /tmp/calyvane-apt-wait-XXXXXX)
HOLDER=
WAITER=

cleanup() {
  [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null
  [ -n "$WAITER" ] && kill "$WAITER" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$WORK/wait.err" ] && { echo "----- wait.err"; cat "$WORK/wait.err"; }
  exit 1
}

source "$ROOT/scripts/apt_wait.sh"
source "$ROOT/tests/e2e/wait.sh"
APT_LOCK_FILES=("$WORK/lock-frontend" "$WORK/lists-lock")
touch "${APT_LOCK_FILES[@]}"

# hold KIND FILE: a process holding the file's lock (lockf: an fcntl lock,
# as apt's; flock: a whole-file lock) until it is killed.
hold() {
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[2], "r+")
(fcntl.lockf if sys.argv[1] == "lockf" else fcntl.flock)(f, fcntl.LOCK_EX)
time.sleep(600)' "$1" "$2" &
  HOLDER=$!
  local i
  for ((i = 0; i < 200; i++)); do apt_lock_holder >/dev/null && return 0; sleep 0.1; done
  fail "the $1 lock on $2 never showed"
}

release() {
  kill "$HOLDER" 2>/dev/null
  wait "$HOLDER" 2>/dev/null
  HOLDER=
}

# Free: no wait, no line.
apt_wait_for_lock 5 2>"$WORK/wait.err" || fail "waited with every lock free"
[ -s "$WORK/wait.err" ] && fail "said something with every lock free"

for kind in lockf flock; do
  for file in "${APT_LOCK_FILES[@]}"; do
    hold "$kind" "$file"
    read -r held pid name < <(apt_lock_holder)
    [ "$held" = "$file" ] && [ "$pid" = "$HOLDER" ] || fail "$kind: the holder reads as $held $pid $name"

    # Held for a few seconds: the wait says so, lasts, and ends once the
    # other run has.
    apt_wait_for_lock 120 2>"$WORK/wait.err" &
    WAITER=$!
    wait_for "$WORK/wait.err" "setup: waiting for another run of the package manager to finish ($file is held by process $HOLDER" 20 ||
      fail "$kind on $file: no line saying it waits"
    sleep 1
    kill -0 "$WAITER" 2>/dev/null || fail "$kind on $file: the wait ended while the lock was held"
    release
    wait_exit "$WAITER" 30 || fail "$kind on $file: the wait went on after the lock was released"
    WAITER=
    [ "$EXIT_CODE" = 0 ] || fail "$kind on $file: the wait failed after the lock was released"
  done
done

# Held past the limit: it gives up, saying which process holds it.
hold lockf "${APT_LOCK_FILES[0]}"
apt_wait_for_lock 1 2>"$WORK/wait.err" && fail "the wait did not give up at its limit"
grep -qF "setup: the package manager is still busy after 1 s (${APT_LOCK_FILES[0]} is held by process $HOLDER" "$WORK/wait.err" ||
  fail "no line saying it gave up"
release

# A package counts once it is installed and configured.
package_installed bash || fail "bash reads as not installed"
package_installed calyvane-no-such-package && fail "a package that does not exist reads as installed"
echo "PASS"
