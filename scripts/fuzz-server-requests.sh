#!/usr/bin/env bash
# Fuzzes the scan server's request handling with libFuzzer (clang, AddressSanitizer and UBSan) and merges what it
# finds into the committed corpus tests/server/bad_requests/, whose expected status lines are then rewritten
# (review the diff before committing it).
#   fuzz-server-requests.sh [SECONDS]      default 120
set -euo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"
seconds=${1:-120}
"$ROOT/scripts/build-deps.sh" > /dev/null

build=$ROOT/build/fuzz
export NORVALE_CCACHE=${NORVALE_CCACHE:-$(command -v ccache || true)}
mkdir -p build
cmake --preset fuzz > build/fuzz.configure.log 2>&1 || { tail -20 build/fuzz.configure.log; die "configure failed"; }
cmake --build "$build" -j "${JOBS:-3}" --target server_request_fuzzer > build/fuzz.build.log 2>&1 \
  || { grep -E 'error' build/fuzz.build.log | head -20; die "build failed"; }

corpus=tests/server/bad_requests
work=$(mktemp -d /tmp/norvale-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/found" "$work/seeds" "$work/merged"
find "$corpus" -type f ! -name expected.txt -exec cp {} "$work/seeds/" \;
# Inputs are small requests; a slow one is a finding of its own (a client must not hold the server).
"$build/tests/server/server_request_fuzzer" "$work/found" "$work/seeds" -max_total_time="$seconds" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 2>&1 | tail -15
# Keep only what adds coverage to the committed corpus; new files are named by their SHA-1.
"$build/tests/server/server_request_fuzzer" -merge=1 "$work/merged" "$work/seeds" "$work/found" 2>&1 | tail -2
known=$(find "$work/seeds" -type f -exec sha1sum {} + | awk '{print $1}')
for f in "$work/merged"/*; do
  sum=$(sha1sum < "$f" | awk '{print $1}')
  grep -qx "$sum" <<< "$known" || cp "$f" "$corpus/fuzz-$sum"
done
cmake --build build/native -j "${JOBS:-3}" --target request_corpus_test > /dev/null
BAD_REQUESTS=$ROOT/$corpus UPDATE_BAD_REQUESTS=1 build/native/tests/server/request_corpus_test \
  --gtest_filter=BadRequestCorpus.EachGivesItsStatusLine > /dev/null
echo "corpus: $(ls "$corpus" | wc -l) files (expected.txt included)"
