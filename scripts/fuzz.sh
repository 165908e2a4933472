#!/bin/sh
# Runs every fuzz target of build-fuzz/ for SECONDS (default 60) at once, each on its own
# corpus in build-fuzz/corpus/<target>, seeded from fuzz/corpus/<target> and the JSON test
# files. A finding leaves its input in build-fuzz/findings/ and fails the run; an input
# worth keeping goes into fuzz/corpus/<target>/, where CTest replays it in every build.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_appserver fuzz_clientdataset fuzz_reportdefinition fuzz_criteria"}
json="$root/tests/appserver/JSONTestSuite/test_parsing"
mkdir -p "$build/findings" "$build/logs"

pids=""
for t in $targets; do
    [ -x "$build/fuzz/$t" ] || { echo "fuzz: $build/fuzz/$t is not built (make fuzz builds it)" >&2; exit 1; }
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    seeds="$root/fuzz/corpus/$t $json"
    [ "$t" = fuzz_reportdefinition ] && seeds="$seeds $root/reports"
    # -close_fd_mask=2: the programs under test may write to stderr at every input.
    # shellcheck disable=SC2086
    "$build/fuzz/$t" "$corpus" $seeds -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$root/fuzz/json.dict" -artifact_prefix="$build/findings/$t-" -print_final_stats=1 \
        >"$build/logs/$t.log" 2>&1 &
    pids="$pids $!:$t"
done

failed=0
for entry in $pids; do
    pid=${entry%%:*}
    t=${entry#*:}
    if wait "$pid"; then
        status=ok
    else
        status="FINDING (see $build/logs/$t.log)"
        failed=1
    fi
    log="$build/logs/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*/[^ ]*' "$log" | tail -n 1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
    echo "fuzz: $t ${seconds}s: $status; ${execs:-?} executions, $cov, peak ${rss:-?} MB"
    [ "$status" = ok ] || grep -v -E '^#[0-9]+ ' "$log" | tail -n 30 >&2
done
[ "$failed" -eq 0 ]
