#!/bin/sh
# A run that only writes reports, on SQLite, maps no database server's client library and no
# reader of report files: those are opened when a connection or a file read back needs them.
#   hostlinks.sh PROGRAM-OR-LIBRARY...
set -eu
[ $# -gt 0 ] || { echo "usage: hostlinks.sh PROGRAM-OR-LIBRARY..." >&2; exit 2; }
status=0
for file in "$@"; do
    libraries=$(ldd "$file") || { echo "ldd failed on $file" >&2; exit 1; }
    found=$(echo "$libraries" | grep -E 'libpq\.|libfbclient|libpoppler|libzip\.' || true)
    if [ -n "$found" ]; then
        echo "$file loads at start what only a server or a report file read back needs:" >&2
        echo "$found" >&2
        status=1
    fi
done
exit $status
