#!/usr/bin/env bash
# The keyring wrapper leaves nothing behind: after a program that succeeds
# and one that fails, the private home it made is gone and the program's exit
# status is passed on.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
record=$(mktemp)
trap 'rm -f "$record"' EXIT
for outcome in 0 3; do
    dbus-run-session -- "$here/with_keyring.sh" sh -c 'printf %s "$HOME" > "$1"; exit "$2"' sh "$record" "$outcome"
    status=$?
    if [ "$status" -ne "$outcome" ]; then
        echo "exit status $status, expected $outcome"; exit 1
    fi
    home=$(cat "$record")
    if [ -z "$home" ] || [ -e "$(dirname "$home")" ]; then
        echo "the private keyring home '$home' was left behind"; exit 1
    fi
done
echo "no keyring home left behind"
