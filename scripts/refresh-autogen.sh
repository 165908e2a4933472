#!/bin/sh
# After CMake took in a new or removed source file, Qt's generators must look again; their
# dependency file names only the files they saw last time, so the change would go unseen.
build=${1:-build}
for info in $(find "$build" -path '*/CMakeFiles/*_autogen.dir/AutogenInfo.json' 2>/dev/null); do
    dir=$(dirname "$info")
    stamp="$(dirname "$(dirname "$dir")")/$(basename "$dir" .dir)/timestamp"
    if [ -f "$stamp" ] && [ "$info" -nt "$stamp" ]; then
        rm -f "$stamp"
    fi
done
