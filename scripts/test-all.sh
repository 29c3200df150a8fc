#!/usr/bin/env bash
# The test command: installs what is missing, builds the three trees and runs every test.
#   native       unit tests, tool tests and benchmark smoke runs
#   native-asan  the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   native-tsan  the threaded tests under ThreadSanitizer
#   fuzz         the libFuzzer targets (clang), each for a short bounded time
#   windows-x64  the Windows test programs and the program itself under Wine (one private session, in a network
#                namespace of its own where the machine allows it), beside the others
#   windows-x86  built and linked only (these machines run no 32-bit code)
# Ends with "N passed, M failed"; exit status 0 only when everything built and passed.
set -uo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"

"$ROOT/scripts/install-packages.sh" || die "package installation failed"
"$ROOT/scripts/build-deps.sh" || die "dependency build failed"

if command -v ccache > /dev/null; then
  export NORVALE_CCACHE=$(command -v ccache)
  if [ -z "${CCACHE_DIR:-}" ]; then
    if [ "$(id -u)" = 0 ]; then export CCACHE_DIR=/var/cache/norvale-ccache; else export CCACHE_DIR=$HOME/.cache/norvale-ccache; fi
  fi
fi

passed=0; failed=0; problems=(); causes=()
# The phases' times below depend on these.
echo "machine: $(nproc) cores, JOBS=$JOBS, compiler cache: ${NORVALE_CCACHE:-none}"
started=$(date +%s)
phase_start=$started
phase() {  # name: prints the time the previous phase took
  local now; now=$(date +%s)
  printf '== %s (at %ds)\n' "$1" "$((now - started))"
  phase_start=$now
}

build() {  # preset [targets...]
  local preset=$1; shift
  cmake --preset "$preset" > "build/$preset.configure.log" 2>&1 \
    || { tail -30 "build/$preset.configure.log"; problems+=("$preset: configure failed"); failed=$((failed + 1)); return 1; }
  local targets=(); for t in "$@"; do targets+=(--target "$t"); done
  if ! cmake --build "build/$preset" -j "$JOBS" "${targets[@]}" > "build/$preset.build.log" 2>&1; then
    grep -E 'error|FAILED' "build/$preset.build.log" | head -40
    problems+=("$preset: build failed (build/$preset.build.log)"); failed=$((failed + 1)); return 1
  fi
}

ctest_into() {  # preset log [ctest args...]: runs the tree's tests into the log
  local preset=$1 log=$2; shift 2
  (cd "build/$preset" && ctest --output-on-failure --timeout 900 "$@") > "$log" 2>&1
}

last_lines() {  # log test: the last lines of what the test printed, on one line
  awk -v t="$2" '$0 ~ ("Test +#[0-9]+: " t " ") {on = 1; next} on && /^ *Start +[0-9]+: |% tests passed, / {on = 0} on && NF' "$1" \
    | tail -4 | cut -c1-200 | paste -sd '|'
}

tally() {  # preset log: adds a ctest log's counts to the totals and shows what failed
  local preset=$1 log=$2
  local line p=0 f=0 total
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<< "$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<< "$line")
    p=$((total - f))
  elif ! grep -q 'No tests were found' "$log"; then
    f=1
  fi
  passed=$((passed + p)); failed=$((failed + f))
  echo "$preset: $p passed, $f failed"
  if [ "$f" != 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log"
    # What each failing test said, so the run's own output shows the cause.
    grep -E -B2 -A12 '^(FAIL|ERROR):|Traceback|\[  FAILED  \]|Failure$|: error:|AddressSanitizer|ThreadSanitizer|runtime error|Unhandled|^wine: ' \
      "$log" | head -150
    problems+=("$preset: $f failed (see $log)")
    # The last lines each failing test printed, repeated at the very end: a crash or a program that never started
    # matches none of the patterns above, and a log's tail is often all that is kept of a run.
    local name
    for name in $(sed -n '/The following tests FAILED/,$p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p' | head -3); do
      causes+=("$preset $name: $(last_lines "$log" "$name")")
    done
  fi
}

run_ctest() {  # preset [ctest args...]
  local preset=$1; shift
  ctest_into "$preset" "build/$preset.ctest.log" "$@"
  tally "$preset" "build/$preset.ctest.log"
}

mkdir -p build

# The Windows tests run one program at a time and spend most of their time waiting on the program under Wine, so
# they start as early as they can and run beside the native phases; those run at a lower priority, so the Wine
# tests' timing sees the machine they expect. The native tree is built first, so that the Windows tree finds its
# tools when it is configured: its tests that drive the program on a synthesised roll use them, and where they are
# missing (or the native build failed) it sets those tests up as tests that fail and say why.
phase "native (build)"
native_built=false
build native && native_built=true

phase "windows-x64 (build; its tests run beside the phases below)"
wine_tests=
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2> /dev/null; }
# A run that ends early (an interrupt) takes the Windows tests and their session with it.
trap '[ -n "$wine_tests" ] && { kill_tree "$wine_tests"; "$ROOT/scripts/wine-session.sh" stop "$session"; }' EXIT
# Without the native tree the Windows tests that borrow its programs (the synthesiser, the reprocessing tool) are set
# up as tests that fail and say why, rather than left out of the count or run on what an earlier build left there.
windows_built=false
if $native_built; then
  build windows-x64 && windows_built=true
else
  echo "windows-x64: the tests that need the native tree's programs count as failed: the native build failed"
  problems+=("windows-x64: the tests that need the native tree's programs failed: the native build failed")
  NORVALE_NATIVE_BUILD_FAILED=1 build windows-x64 && windows_built=true
fi
if $windows_built; then
  # Their Wine session and its copies of the program in a network namespace of their own, where the machine allows
  # it: the program listens on fixed ports, which another test run on the same machine must neither hold nor answer.
  session=$ROOT/build/windows-x64/wine-session
  "$ROOT/scripts/own-network.sh" "$ROOT/scripts/wine-tests.sh" "$session" "$ROOT/build/windows-x64.ctest.log" &
  wine_tests=$!
fi
renice -n 10 -p $$ > /dev/null  # what this shell starts from here on; the Wine tests keep their priority

phase "native"
$native_built && run_ctest native -j "$JOBS"

phase "native-asan"
build native-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest native-asan -j "$JOBS"

phase "native-tsan"
build native-tsan && TSAN_OPTIONS=halt_on_error=1 run_ctest native-tsan -j "$JOBS" -L threaded

phase "fuzz"
# Each libFuzzer target from its seeds for a short bounded time; scripts/fuzz.sh SECONDS runs them longer.
fuzz_log=build/fuzz.log
if "$ROOT/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" > "$fuzz_log" 2>&1; then
  p=$(grep -c ', ok$' "$fuzz_log"); passed=$((passed + p)); echo "fuzz: $p passed, 0 failed"
else
  cat "$fuzz_log"; problems+=("fuzz: a target failed (see $fuzz_log)"); failed=$((failed + 1))
fi

phase "windows-x86"
build windows-x86 && echo "windows-x86: built"

if [ -n "$wine_tests" ]; then
  phase "windows-x64 (waiting for its tests)"
  wait "$wine_tests"; wine_tests=
  tally windows-x64 build/windows-x64.ctest.log
fi

phase "done"
for p in "${problems[@]}"; do echo "  problem: $p"; done
for c in "${causes[@]}"; do echo "  ended with: $c"; done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
