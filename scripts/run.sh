#!/bin/sh
# Runs the suite on a configuration: the application server in the background, then the
# host with the screen QPA31400; the server stops when the host exits.
set -eu
config=${1:-var/suite.ini}
root=$(cd "$(dirname "$0")/.." && pwd)
server="$root/build/bin/qpa-appserver"
host="$root/build/bin/suite-host"

pid=""
stop_server() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}
trap stop_server EXIT INT TERM

if [ -x "$server" ]; then
    "$server" --config "$config" &
    pid=$!
fi
"$host" --config "$config" --open QPA31400
