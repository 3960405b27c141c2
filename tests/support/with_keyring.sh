#!/usr/bin/env bash
# Starts an unlocked GNOME Keyring in a private home on the current (private)
# session bus, runs the given program, then stops that keyring and removes
# the private home, whatever the program's outcome. The program is run as a
# child (not exec'd) so that this clean-up still happens after it.
set -euo pipefail
scratch=$(mktemp -d)
keyring_pid=
cleanup() {
    if [ -n "$keyring_pid" ]; then
        kill "$keyring_pid" 2>/dev/null || true
        # The daemon is not our child: wait for its end through its pid.
        timeout 10 tail --pid="$keyring_pid" -f /dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The daemon outlives this script if its clean-up never runs (a killed test):
# it must not keep the caller's descriptors (a build lock, a pipe) open.
(
    for fd in /proc/self/fd/*; do
        fd=${fd##*/}
        if [ "$fd" -gt 2 ] 2>/dev/null; then eval "exec $fd>&-" 2>/dev/null || true; fi
    done
    printf 'kelvora-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
)
# The keyring we started is the one that owns the Secret Service name on this bus.
keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}' || true)
status=0
"$@" || status=$?
exit "$status"
