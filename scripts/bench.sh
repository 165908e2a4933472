#!/bin/sh
# Benchmarks on the large demo database (made once into build/bench/, about 50 MB):
# each lookup query against the same SQL through the SQLite C API, then each application
# server method through qpa-appserver and TNetConnection against its statements run directly,
# then the list picker over the products, at 200 000 and at 1 000 000 of them, then code
# lists of every code in the report and in the server's list arguments, then the report
# machinery on 10k and 100k AF rows (databases made once from the small demo data), and what a
# PDF's outline (100k groups) and a definition's charts (the large demo data) cost.
# Options (--rounds N) go to both.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
work="$root/build/bench"
mkdir -p "$work"
if [ ! -f "$work/large.sqlite" ]; then
    echo "bench: making the large demo database (once)"
    rm -f "$work/large.sqlite.new"
    "$bin/qpa-demodata" --sqlite "$work/large.sqlite.new" --size large
    mv -f "$work/large.sqlite.new" "$work/large.sqlite"
fi
cat >"$work/suite.ini" <<INI
[database]
driver=QSQLITE
name=large.sqlite
INI
"$bin/qpa-bench-lookups" --config "$work/suite.ini" "$@"
echo
"$bin/qpa-bench-appserver" --config "$work/suite.ini" "$@"
echo
"$bin/qpa-bench-picker" --config "$work/suite.ini" "$@"
echo
# The pickers at a million products: a database of its own, made once.
if [ ! -f "$work/huge.sqlite" ]; then
    echo "bench: making the database of a million products (once)"
    rm -f "$work/huge.sqlite.new"
    "$bin/qpa-demodata" --sqlite "$work/huge.sqlite.new" --size large --products 1000000
    mv -f "$work/huge.sqlite.new" "$work/huge.sqlite"
fi
cat >"$work/huge.ini" <<INI
[database]
driver=QSQLITE
name=huge.sqlite
INI
"$bin/qpa-bench-picker" --config "$work/huge.ini" "$@"
echo
"$bin/qpa-bench-search" --config "$work/suite.ini" "$@"
echo
"$bin/qpa-bench-screenopen" --config "$work/suite.ini" "$@"
echo
"$bin/qpa-bench-json" "$@"
echo
# The screen and its report need the report folder and a user's branch.
cat >"$work/codelists.ini" <<INI
[database]
driver=QSQLITE
name=large.sqlite
[reports]
folder=$root/reports
[user]
branch=0001
[pictures]
product="00.00.0000;1;_"
[appserver]
host=127.0.0.1
port=1
INI
"$bin/qpa-bench-codelists" --config "$work/codelists.ini" "$@"
echo
if [ ! -f "$work/small.sqlite" ]; then
    rm -f "$work/small.sqlite.new"
    "$bin/qpa-demodata" --sqlite "$work/small.sqlite.new" --size small >/dev/null
    mv -f "$work/small.sqlite.new" "$work/small.sqlite"
fi
"$bin/qpa-bench-report" --work "$work" --small "$work/small.sqlite" --reports "$root/reports" \
    --large "$work/large.sqlite" "$@"
