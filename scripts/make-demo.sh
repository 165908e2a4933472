#!/bin/sh
# Creates, when missing, DIR/demo.sqlite (the small demo data) and DIR/suite.ini, the demo
# installation's configuration: that database, an application server on 127.0.0.1:8211, the
# repository's reports/ folder and a user at a branch that has a central branch.
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
demodata=${QPA_DEMODATA:-$root/build/bin/qpa-demodata}

if [ ! -f "$dir/demo.sqlite" ]; then
    if [ ! -x "$demodata" ]; then
        echo "make-demo: $demodata is missing; build first (make build)" >&2
        exit 1
    fi
    rm -f "$dir/demo.sqlite.new"
    "$demodata" --sqlite "$dir/demo.sqlite.new" --size small >/dev/null
    mv -f "$dir/demo.sqlite.new" "$dir/demo.sqlite"
    echo "make-demo: wrote $dir/demo.sqlite"
fi

if [ ! -f "$dir/suite.ini" ]; then
    reports=$(realpath -m --relative-to="$dir" "$root/reports")
    # The product picture holds semicolons: quoted, or the INI reader would cut it.
    cat >"$dir/suite.ini.new" <<INI
[database]
driver=QSQLITE
name=demo.sqlite

[appserver]
host=127.0.0.1
port=8211
timeout_ms=10000

[company]
name=Comercial Demonstração Ltda.

[user]
branch=0002
per_branch=false

[pictures]
product="00.00.0000;1;_"

[reports]
folder=$reports

[modules]
list=QPA31400
INI
    mv -f "$dir/suite.ini.new" "$dir/suite.ini"
    echo "make-demo: wrote $dir/suite.ini"
fi
