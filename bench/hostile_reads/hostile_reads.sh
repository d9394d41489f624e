#!/bin/bash
# Processor time, time on the clock and peak memory of reading the hostile
# workbooks of the reader tests (16 Mi xlsx cells out of order, 8 million
# shared strings, looping xls compound files), each read in a process of its
# own (run on demand, never by ctest; the tests bound memory only).
#   bench/hostile_reads/hostile_reads.sh [TESTS_DIR] [ROUNDS]
# TESTS_DIR holds the built test programs (default build/tests).
set -euo pipefail
TESTS=$(cd "${1:-build/tests}" && pwd)
ROUNDS=${2:-3}
export QT_QPA_PLATFORM=offscreen
for round in $(seq "$ROUNDS"); do
    echo "round $round"
    for run in "test_xlsx_reader hostileWorkbooks" "test_xls_reader hostileCompoundFiles"; do
        set -- $run
        # The figures are printed by the test functions themselves.
        "$TESTS/$1" "$2" | sed -n 's/^hostile read: /  /p'
    done
done
