#!/usr/bin/env bash
# The orientation network's forward pass side by side, one thread pinned to one core, in one run: this program's
# kernels on every instruction-set path the machine has, ONNX Runtime's CPU provider (npm package
# onnxruntime-node, one intra-op thread) and PyTorch (traced, frozen, optimised for inference; Debian's
# python3-torch), both on an ONNX/TorchScript form of the same torchvision graph, and the register-only
# multiply-add peak. Rounds alternate between the runtimes so that a change in the machine's load hits all of them;
# each prints the median of its passes in processor time, and the summary takes the median over the rounds.
# Not part of CI (it needs a large Debian package and an npm package).
#
# Usage: bench/orientation_side_by_side.sh [--build DIR] [--core N] [--rounds R] [--runs N] [--install]
#   --build: the native build tree (default build/native; needs bench/orientation_forward built)
#   --install: install what is missing (apt-get: python3-torch python3-torchvision; npm: onnxruntime-node)
# The model and the npm package are kept in $ORIENT_BENCH_CACHE (default ~/.cache/norvale-orient-bench).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/../build/native"
core="$(($(nproc) - 1))"
rounds=3
runs=11
install=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --core) core="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --install) install=1; shift ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
cache="${ORIENT_BENCH_CACHE:-$HOME/.cache/norvale-orient-bench}"
ours="$build/bench/orientation_forward"
ort_version="1.30.0"
mkdir -p "$cache"

[ -x "$ours" ] || { echo "build $ours first (cmake --build $build --target orientation_forward)" >&2; exit 1; }
if ! /usr/bin/python3 -c 'import torch, torchvision' 2>/dev/null; then
  if [ "$install" = 1 ]; then
    apt-get install -y --no-install-recommends python3-torch python3-torchvision
  else
    echo "needs Debian's python3-torch and python3-torchvision (or run with --install)" >&2
    exit 1
  fi
fi
if [ ! -f "$cache/node_modules/onnxruntime-node/package.json" ]; then
  if [ "$install" = 1 ]; then
    # The package carries its CPU library; its install script only fetches optional GPU providers, so skip it.
    npm install --prefix "$cache" --ignore-scripts --no-save --no-audit --no-fund "onnxruntime-node@$ort_version"
  else
    echo "needs the npm package onnxruntime-node in $cache (or run with --install)" >&2
    exit 1
  fi
fi
model="$cache/efficientnet_v2_s_4.onnx"
if [ ! -f "$model" ]; then
  echo "exporting the network to $model"
  /usr/bin/python3 "$here/orientation_side_by_side.py" export "$model.part" 2>/dev/null
  mv "$model.part" "$model"
fi

echo "one thread on core $core, $runs passes per runtime and round, $rounds rounds"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
for round in $(seq 1 "$rounds"); do
  taskset -c "$core" "$ours" --passes-only --runs "$runs" | sed "s/^/round $round /" | tee -a "$results"
  (cd "$cache" && NODE_PATH="$cache/node_modules" taskset -c "$core" node "$here/orientation_side_by_side.js" \
    "$model" "$runs") | sed "s/^/round $round /" | tee -a "$results"
  taskset -c "$core" /usr/bin/python3 "$here/orientation_side_by_side.py" torch "$runs" 2>/dev/null |
    sed "s/^/round $round /" | tee -a "$results"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"

# Median over the rounds of each runtime's median, then the ratios.
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
peaks = {}
macs = 0
for line in open(sys.argv[1]):
    f = line.split()
    if f[2] == "path":
        key = f[3]
        peaks.setdefault(key, []).append(float(f[f.index("peak") + 1]))
        macs = float(f[f.index("gmacs") + 1]) * float(f[f.index("median") + 1]) * 1e6
    else:
        key = f[2]
    rows.setdefault(key, []).append(float(f[f.index("median") + 1]))
med = {k: statistics.median(v) for k, v in rows.items()}
print("\nmedian over the rounds (processor time per pass):")
print("%-22s %9s %8s %10s %12s" % ("runtime", "ms", "GMAC/s", "of peak", "x ONNX RT"))
for key in ("avx512", "avx2", "sse2", "ort", "torch"):
    if key not in med:
        continue
    name = {"ort": "ONNX Runtime " + "(1 thread)", "torch": "PyTorch (1 thread)"}.get(key, "ours, " + key)
    peak = statistics.median(peaks[key]) if key in peaks else None
    rate = macs / med[key] / 1e6
    of_peak = "%9.0f%%" % (100 * rate / peak) if peak else "%10s" % "-"
    ratio = "%11.2fx" % (med[key] / med["ort"]) if "ort" in med else "%12s" % "-"
    print("%-22s %9.1f %8.2f %s %s" % (name, med[key], rate, of_peak, ratio))
for key, values in peaks.items():
    print("corrected peak, %s: %.2f GMAC/s (median of the rounds)" % (key, statistics.median(values)))
PY
