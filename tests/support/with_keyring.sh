#!/usr/bin/env bash
# Starts an unlocked GNOME Keyring in a private home on the current (private)
# session bus, then runs the given program.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'kelvora-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
exec "$@"
