#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each from its committed seed corpus for a bounded time. Inputs that crash are kept in build/fuzz/findings/.
#   fuzz.sh [SECONDS] [TARGET...]      default 60 seconds each, every target
# Ends with one "<target>: <executions> executions, ok|FAILED" line per target; exit status 1 on any finding.
set -uo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
export NORVALE_CCACHE=${NORVALE_CCACHE:-$(command -v ccache || true)}

mkdir -p build
cmake --preset fuzz > build/fuzz.configure.log 2>&1 || { tail -20 build/fuzz.configure.log; die "fuzz: configure failed"; }
cmake --build build/fuzz -j "${JOBS:-3}" --target fuzz_targets > build/fuzz.build.log 2>&1 \
  || { grep -E 'error' build/fuzz.build.log | head -20; die "fuzz: build failed (build/fuzz.build.log)"; }

findings=$ROOT/build/fuzz/findings
mkdir -p "$findings"
status=0
while read -r name program seeds; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -x "$name" > /dev/null; then continue; fi
  work=$(mktemp -d /tmp/norvale-fuzz-"$name".XXXXXX)
  # New inputs go to a scratch corpus; the committed seeds are only read.
  (cd "$findings" && "$program" "$work" "$seeds" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$name-") > "build/fuzz-$name.log" 2>&1
  result=$?
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "build/fuzz-$name.log" | tail -1)
  if [ "$result" = 0 ]; then
    echo "$name: ${runs:-0} executions, ok"
  else
    echo "$name: ${runs:-?} executions, FAILED (build/fuzz-$name.log, inputs in $findings)"
    grep -E 'ERROR|SUMMARY|runtime error' "build/fuzz-$name.log" | head -5
    status=1
  fi
  rm -rf "$work"
done < build/fuzz/fuzz-targets.txt
exit $status
