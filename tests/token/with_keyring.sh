#!/bin/sh
# Runs the keyring test binary ($1) against a real secret service: a private D-Bus session
# with gnome-keyring unlocked by a throwaway password, in a throwaway home that is removed
# afterwards. The keyring daemon exits when its session bus goes away.
# First the stored token must be found; then, with the keyring locked, it must be skipped
# without the keyring ever being asked to prompt (the bus log would show the prompter).
set -eu
binary=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY VK_ACCESS_TOKEN
export VKF_TEST_KEYRING_TOKEN="kr-token with+reserved&chars"
bus_log="$tmp/bus.log"

status=0
dbus-run-session -- sh -eu -c '
  printf "%s" "throwaway-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  printf "%s\n" "$VKF_TEST_KEYRING_TOKEN" |
    secret-tool store --label="vkfriends access token" application vkfriends
  "$1" --gtest_filter="RealKeyring.StoredToken*"
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
  "$1" --gtest_filter="RealKeyring.LockedItem*"
' sh "$binary" 2>"$bus_log" || status=$?
cat "$bus_log" >&2
if grep -q "Prompter" "$bus_log"; then
  echo "FAILED: the keyring was asked to prompt for a password" >&2
  exit 1
fi
exit "$status"
