#!/bin/sh
# Runs a command with a fresh gnome-keyring whose login collection is unlocked, on the session bus
# of the dbus-run-session this script runs under. Every folder the keyring uses is private to the
# run, so the user's own keyring is never touched. VELMO_TEST_KEYRING=1 tells the command that the
# keyring came up; when it cannot start, the reason is printed and the run fails without running
# the command: the set-up installs gnome-keyring, so tests that skip here would hide a fault.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmo-keyring-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
  XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --unlock reads the login password from standard input and creates the login collection, which
# becomes the default one.
if printf 'velmo-test' | gnome-keyring-daemon --unlock --components=secrets >"$dir/keyring.out" 2>&1; then
  export VELMO_TEST_KEYRING=1
else
  echo "with_keyring.sh: gnome-keyring-daemon could not start, so the Secret Service tests cannot run:" >&2
  cat "$dir/keyring.out" >&2
  exit 1
fi
"$@"
