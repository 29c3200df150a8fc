#!/usr/bin/env bash
# The main job: installs what is missing, builds the Windows program and runs it under Wine.
set -euo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"

"$ROOT/scripts/install-packages.sh"
"$ROOT/scripts/build-deps.sh"
mkdir -p build
cmake --preset windows-x64 > build/windows-x64.configure.log
cmake --build build/windows-x64 -j "$JOBS" --target PakonScan

log "PakonScan.exe --buildtime (under Wine)"
"$ROOT/scripts/wine-run.sh" build/windows-x64/app/PakonScan.exe --buildtime
