#!/bin/sh
# Benchmarks on the large demo database (made once into build/bench/, about 50 MB):
# each lookup query against the same SQL through the SQLite C API, then each application
# server method through qpa-appserver and TNetConnection against its statements run directly,
# then the list picker over the products, at 200 000 and at 1 000 000 of them, then the
# supplier picker on PostgreSQL and Firebird at 60 and 100 000 suppliers, then code lists of
# every code in the report and in the server's list arguments, then unattended runs of
# suite-host listing every supplier against "all", then the report machinery on 10k and 100k
# AF rows (databases made once from the small demo data), and what a PDF's outline (100k
# groups) and a definition's charts (the large demo data) cost. Options (--rounds N) go to
# every bench.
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
# The supplier picker on PostgreSQL and Firebird, over the small demo data (60 suppliers)
# and over the large (100 000 suppliers; its products kept few, to be made in seconds): on
# servers of their own, started by the test fixtures' scripts and stopped afterwards.
servers="$work/servers"
stop_servers() {
    for state in "$servers"/*-small "$servers"/*-large; do
        [ -f "$state/run" ] || continue
        name=$(basename "$state")
        bash "$root/tests/fixtures/${name%-*}.sh" stop "$state" >/dev/null 2>&1 || true
    done
}
trap stop_servers EXIT
for backend in postgres firebird; do
    echo "bench: starting $backend with the small and the large demo data"
    bash "$root/tests/fixtures/$backend.sh" start "$servers/$backend-small" "$bin/qpa-demodata" >/dev/null
    bash "$root/tests/fixtures/$backend.sh" start "$servers/$backend-large" "$bin/qpa-demodata" \
        --size large --products 300 >/dev/null
    "$bin/qpa-bench-serverpicker" --small "$servers/$backend-small/suite.ini" \
        --large "$servers/$backend-large/suite.ini" "$@"
    stop_servers
    echo
done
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
"$bin/qpa-bench-batch" --config "$work/codelists.ini" "$@"
echo
if [ ! -f "$work/small.sqlite" ]; then
    rm -f "$work/small.sqlite.new"
    "$bin/qpa-demodata" --sqlite "$work/small.sqlite.new" --size small >/dev/null
    mv -f "$work/small.sqlite.new" "$work/small.sqlite"
fi
"$bin/qpa-bench-report" --work "$work" --small "$work/small.sqlite" --reports "$root/reports" \
    --large "$work/large.sqlite" "$@"
