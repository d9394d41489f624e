#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a few seconds.
# Usage: [FUZZ_JOBS=N] scripts/run-fuzzers.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
# The fuzz targets the tree declares; each one must build and run.
targets=()
if [ -f fuzz/CMakeLists.txt ]; then
    mapfile -t targets < <(sed -n 's/^[[:space:]]*tamsel_add_fuzzer([[:space:]]*\([A-Za-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
fi
if [ "${#targets[@]}" = 0 ]; then
    echo "no fuzz targets in the tree"
    exit 0
fi
# clang and its libFuzzer runtime
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi
if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: cannot build the ${#targets[@]} fuzz targets" >&2
    exit 1
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMSEL_FUZZ=ON -DTAMSEL_TESTS=OFF -DTAMSEL_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j"$(nproc)"
missing=()
for name in "${targets[@]}"; do
    [ -x "build-fuzz/fuzz/$name" ] || missing+=("$name")
done
if [ "${#missing[@]}" != 0 ]; then
    echo "fuzz targets not built: ${missing[*]}" >&2
    exit 1
fi
# FUZZ_JOBS targets at a time (default 1), each nice'd; a log per target and
# crash inputs under build-fuzz/findings.
jobs=${FUZZ_JOBS:-1}
findings=build-fuzz/findings
mkdir -p "$findings"
run_one() {
    local f=$1 name corpus work
    name=$(basename "$f")
    corpus=fuzz/corpus/$name
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    local status=0
    ASAN_OPTIONS=detect_leaks=0 nice -n 10 "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work" >"$findings/$name.log" 2>&1 || status=$?
    rm -rf "$work"
    echo "$status" >"$findings/$name.status"
    # Executions, coverage and findings of the run.
    local runs cov ft
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$findings/$name.log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]*' "$findings/$name.log" | tail -n 1 | grep -o '[0-9]*' || true)
    ft=$(grep -o 'ft: [0-9]*' "$findings/$name.log" | tail -n 1 | grep -o '[0-9]*' || true)
    echo "== $name ($secs s): runs ${runs:-?} ($(( ${runs:-0} / secs ))/s) cov ${cov:-?} ft ${ft:-?} exit $status"
    [ "$status" = 0 ] || tail -n 30 "$findings/$name.log"
    return "$status"
}
rm -f "$findings"/*.status
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_one "build-fuzz/fuzz/$name" &
done
wait || true
# A target without a status did not finish its run.
failed=0
for name in "${targets[@]}"; do
    if [ "$(cat "$findings/$name.status" 2>/dev/null)" != 0 ]; then
        echo "fuzz target failed: $name" >&2
        failed=1
    fi
done
echo "fuzz targets run: ${#targets[@]}"
exit "$failed"
