#!/usr/bin/env bash
# The recording road of the Windows build under Wine: the native synthesiser makes a raw roll, and the Windows test
# program replays it through the replay driver into the recorder and checks the scan folder it leaves.
#   scan_recorder_replay_check.sh SYNTH_ROLL WORK_DIR WINE_RUN TEST_PROGRAM
set -euo pipefail
synth=$1; work=$2; winerun=$3; program=$4
rm -rf "$work"; mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "scan recorder replay check: FAIL: $*"; exit 1; }

"$synth" --out "$work/roll" --seed 5 --camera half --frames 2 --difficulty easy --raw --layouts scan-rgb \
  --leader-length 100 --trailer-length 100 --raw-air-lead 40 --raw-air-trail 520 --flat-frames 4 --threads 2 \
  > /dev/null || fail "synth-roll failed"
RECORDER_RAW_ROLL="$work/roll" "$winerun" "$program" > "$work/log.txt" 2>&1 || { tail -40 "$work/log.txt"; fail "test program failed"; }
grep -q '^\[  PASSED  \] 3 tests\.' "$work/log.txt" || { tail -40 "$work/log.txt"; fail "not every replay test ran"; }
echo "scan recorder replay check: OK"
