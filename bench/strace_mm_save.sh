#!/bin/sh
# Syscalls per MB of the traditional save path (BM_MmChunk2ToStandIn) and of
# the plain-socket anchor (BM_PlainSocketRecords), from one run of each under
# strace -f (a call interrupted by another thread's line counts once).
# "client" counts the benchmark's own thread (the sender); "all"
# adds every other thread and process (the stand-in, the anchor's sink).
# The program's own start-up (a run that selects no benchmark) is taken off
# the client count.
# Never part of the tests: strace slows the run, only the counts matter.
#   bench/strace_mm_save.sh [build/release/bench/bench_mm_save]
set -eu
bin=${1:-build/release/bench/bench_mm_save}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
main_count() {
    main=$(head -n 1 "$1" | cut -d' ' -f1)
    grep "^$main " "$1" | grep -vc 'resumed>' || true
}
strace -f -qq -o "$tmp/base" "$bin" --benchmark_filter='^none$' >/dev/null 2>&1 || true
base=$(main_count "$tmp/base")
for b in BM_MmChunk2ToStandIn BM_PlainSocketRecords; do
    KRIX_BENCH_NO_ANCHOR=1 strace -f -qq -o "$tmp/trace" "$bin" --benchmark_filter="^$b/" \
        --benchmark_out="$tmp/out.json" --benchmark_out_format=json \
        >/dev/null 2>&1
    client=$(($(main_count "$tmp/trace") - base))
    all=$(grep -v ' +++ \| --- \|resumed>' "$tmp/trace" | wc -l)
    python3 - "$tmp/out.json" "$b" "$client" "$all" <<'PY'
import json, sys
path, name, client, every = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
mb = json.load(open(path))["benchmarks"][0]["MB"]
print(f"{name}: {mb:.1f} MB, client {client} syscalls ({client / mb:.1f}/MB), all {every} ({every / mb:.1f}/MB)")
PY
done
