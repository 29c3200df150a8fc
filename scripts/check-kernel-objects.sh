#!/usr/bin/env bash
# Checks the object files of the classifier's wider instruction-set paths:
#   - no fused multiply-add instruction (the arithmetic rules round every product before it is added);
#   - no code symbol that the linker could merge with another path's (a weak or global symbol outside the path's
#     own namespace would let the linker pick AVX code for a processor without AVX).
#   check-kernel-objects.sh NAMESPACE OBJECT...
set -uo pipefail
namespace=$1; shift
status=0
for object in "$@"; do
  if objdump -d --no-show-raw-insn "$object" | grep -E '\bv?f(n)?m(add|sub)[0-9]{3}' > /dev/null; then
    echo "FMA instruction in $object:"; objdump -d "$object" | grep -E '\bv?f(n)?m(add|sub)[0-9]{3}' | head -3
    status=1
  fi
  outside=$(nm -C --defined-only "$object" | awk '$2 ~ /^[TWVtwv]$/ && $2 !~ /^[tv]$/' | grep -v " ${namespace}::" \
            | grep -v " orient_kernels_${namespace#orient_}$")
  if [ -n "$outside" ]; then
    echo "code outside namespace $namespace in $object:"; echo "$outside" | head -5
    status=1
  fi
done
[ $status = 0 ] && echo "$# objects: no FMA, nothing outside $namespace"
exit $status
