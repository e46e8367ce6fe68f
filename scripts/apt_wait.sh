# Waiting out another run of the package manager (sourced by scripts/setup).
#
# apt and dpkg lock these files while they change anything; a second apt-get
# started meanwhile (beside an unattended upgrade, a package manager window,
# another terminal) fails at once, and a package that run is still
# installing is not installed yet. The system lists every lock held on a
# file in /proc/locks, whatever its kind, by device and inode.

APT_LOCK_FILES=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# apt_lock_holder: prints "FILE PID NAME" for the first of APT_LOCK_FILES a
# process holds a lock on; fails when none is held.
apt_lock_holder() {
  local f dev ino key pid
  [ -r /proc/locks ] || return 1
  for f in "${APT_LOCK_FILES[@]}"; do
    read -r dev ino < <(stat -L -c '%d %i' "$f" 2>/dev/null) || continue
    # /proc/locks names the device as hexadecimal major:minor.
    key=$(printf '%02x:%02x:%s' $((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff))) \
      $(((dev & 0xff) | ((dev >> 12) & ~0xff))) "$ino")
    pid=$(awk -v k="$key" '$2 != "->" && $6 == k { print $5; exit }' /proc/locks)
    if [ -n "$pid" ]; then
      echo "$f $pid $(cat "/proc/$pid/comm" 2>/dev/null || echo '?')"
      return 0
    fi
  done
  return 1
}

# apt_wait_for_lock SECONDS: returns once no other run holds the package
# manager's locks, saying once that it waits; fails, saying so, when one
# still does after SECONDS.
apt_wait_for_lock() {
  local limit=$1 start=$SECONDS holder said=
  while holder=$(apt_lock_holder); do
    set -- $holder
    if ((SECONDS - start >= limit)); then
      echo "setup: the package manager is still busy after $limit s ($1 is held by process $2, $3)" >&2
      return 1
    fi
    if [ -z "$said" ]; then
      echo "setup: waiting for another run of the package manager to finish ($1 is held by process $2, $3), at most $limit s" >&2
      said=1
    fi
    sleep 1
  done
}

# package_installed NAME: the package is installed and configured (one that
# is still unpacking or half-configured is not; one held or marked for
# removal still is).
package_installed() {
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed
}
