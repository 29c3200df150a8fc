#!/usr/bin/env bash
# A soak of the Windows tests that drive the program: each of them ROUNDS times in a row under Wine (in a network
# namespace of its own where the machine allows it), while the native tree's tests load the machine at a lower
# priority beside them, as the test command runs them. Ends with each test's count of failures; the logs of every
# round stay in build/soak/.
#   soak-wine-tests.sh [ROUNDS] [REGEX]   default 10 rounds of every test that drives the program's window under
#                                         Wine (window-probe), the road tests and the colour service's check
# The native and windows-x64 trees must be built (scripts/test-all.sh builds both).
set -uo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"
rounds=${1:-10}
regex=${2:-'^(main_window_|capture_run$|crash_recovery_wine$|scan_cycle_|save_runs$|com_road_|usb_road_|random_operator_|app_scan_cycle_smoke$|color_service_check$)'}
[ -f build/native/CTestTestfile.cmake ] && [ -f build/windows-x64/CTestTestfile.cmake ] \
  || die "build the native and windows-x64 trees first"
out=$ROOT/build/soak
rm -rf "$out"; mkdir -p "$out"

kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2> /dev/null; }
( while :; do nice -n 10 ctest --test-dir build/native -j "$JOBS" > /dev/null 2>&1; done ) &
load=$!
trap 'kill_tree "$load"; "$ROOT/scripts/wine-session.sh" stop "$out/session"' EXIT

started=$(date +%s)
for round in $(seq 1 "$rounds"); do
  log=$out/round-$round.log
  "$ROOT/scripts/own-network.sh" "$ROOT/scripts/wine-tests.sh" "$out/session" "$log" -R "$regex"
  failed=$(sed -n '/The following tests FAILED/,$p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p' | paste -sd ' ')
  printf 'round %d (at %ds): %s\n' "$round" "$(($(date +%s) - started))" "$(grep -E 'tests passed' "$log")${failed:+; failed: $failed}"
done

echo "failures per test over $rounds rounds:"
for log in "$out"/round-*.log; do
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) [ .]*(Passed|\*\*\*[A-Za-z]+).*$/\1 \2/'
done | awk '{ runs[$1]++; if ($2 != "Passed") fails[$1]++ }
            END { for (t in runs) printf "  %-36s %d of %d\n", t, fails[t] + 0, runs[t] }' | sort
