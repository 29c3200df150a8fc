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
# A runtime that is missing (and not installed with --install) is left out of the rounds and the table.
torch=1
ort=1
if ! /usr/bin/python3 -c 'import torch, torchvision' 2>/dev/null; then
  if [ "$install" = 1 ]; then
    apt-get install -y --no-install-recommends python3-torch python3-torchvision
  else
    echo "PyTorch left out: needs Debian's python3-torch and python3-torchvision (or run with --install)" >&2
    torch=0
  fi
fi
if [ ! -f "$cache/node_modules/onnxruntime-node/package.json" ]; then
  if [ "$install" = 1 ]; then
    # The package carries its CPU library; its install script only fetches optional GPU providers, so skip it.
    npm install --prefix "$cache" --ignore-scripts --no-save --no-audit --no-fund "onnxruntime-node@$ort_version"
  else
    echo "ONNX Runtime left out: needs the npm package onnxruntime-node in $cache (or run with --install)" >&2
    ort=0
  fi
fi
model="$cache/efficientnet_v2_s_4.onnx"
if [ "$ort" = 1 ] && [ ! -f "$model" ]; then
  # The export needs PyTorch.
  [ "$torch" = 1 ] || { echo "exporting the model needs PyTorch (or run with --install)" >&2; exit 1; }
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
  if [ "$ort" = 1 ]; then
    (cd "$cache" && NODE_PATH="$cache/node_modules" taskset -c "$core" node "$here/orientation_side_by_side.js" \
      "$model" "$runs") | sed "s/^/round $round /" | tee -a "$results"
  fi
  if [ "$torch" = 1 ]; then
    taskset -c "$core" /usr/bin/python3 "$here/orientation_side_by_side.py" torch "$runs" 2>/dev/null |
      sed "s/^/round $round /" | tee -a "$results"
  fi
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"

# Median over the rounds of each runtime's median, then the ratios.
ORT_VERSION="$ort_version" python3 - "$results" <<'PY'
import os, statistics, sys
ORT_VERSION = os.environ["ORT_VERSION"].rsplit(".", 1)[0]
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
peak = {k: statistics.median(v) for k, v in peaks.items()}
widest = next((k for k in ("avx512", "avx2", "sse2") if k in peak), None)
names = {"avx512": "ours, AVX-512", "avx2": "ours, AVX2", "sse2": "ours, SSE2",
         "ort": "ONNX Runtime " + ORT_VERSION + ", one thread", "torch": "PyTorch, one thread, optimised"}
rate = {k: macs / med[k] / 1e6 for k in med}
# The table of record: each path's share of the widest path's no-FMA peak, a narrower path's of its own.
print("\nmedian over the rounds (processor time per pass):\n")
head = "share of the no-FMA register peak" + (" (%.0f GMAC/s)" % peak[widest] if widest else "")
print("| runtime | ms | GMAC/s | %s | \u00d7 ONNX Runtime |" % head)
print("|---|---|---|---|---|")
for key in ("avx512", "avx2", "sse2", "ort", "torch"):
    if key not in med:
        continue
    if key not in peak:
        share = "\u2013"
    elif key == widest:
        share = "%.0f %%" % (100 * rate[key] / peak[key])
    else:
        share = "%.0f %% of its %.1f" % (100 * rate[key] / peak[key], peak[key])
    ratio = "%.2f" % (med[key] / med["ort"]) if "ort" in med else "\u2013"
    print("| %s | %.0f | %.1f | %s | %s |" % (names[key], med[key], rate[key], share, ratio))
print()
if "ort" in med and "avx512" in med:
    r = med["avx512"] / med["ort"]
    print("AVX-512 against ONNX Runtime: %.2fx (target <= 0.90) %s" % (r, "met" if r <= 0.9 else "NOT met"))
if "avx2" in med:
    share = rate["avx2"] / peak["avx2"]
    print("AVX2 share of its no-FMA peak: %.0f %% (target >= 70 %%) %s" % (100 * share, "met" if share >= 0.7
                                                                            else "NOT met"))
PY
