#!/bin/sh
# Runs the Secret Service test of the native tests against a throwaway
# gnome-keyring-daemon in a private D-Bus session with a temporary home, so
# the real libsecret path is exercised without touching anyone's keyring.
# Exit 77 (skipped) only when the daemon cannot be started, saying why.
set -u
tests_bin="$1"
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/run" "$home/share/keyrings" && chmod 700 "$home/run"
HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
  dbus-run-session -- sh -c '
    # A throwaway password creates and unlocks the login keyring of this home.
    if ! printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >"$HOME/daemon.env" 2>"$HOME/daemon.err"; then
      echo "skipped: gnome-keyring-daemon could not start: $(cat "$HOME/daemon.err")"
      exit 77
    fi
    CALYVANE_SECRET_SERVICE_TEST=1 exec "$0" --gtest_filter="SecretServiceStore.*"
  ' "$tests_bin"
