#!/usr/bin/env bash
# The main job: installs what is missing, builds the Windows program and runs it under Wine: the main window
# connects to the replay of a synthetic raw recording and is photographed; then the Windows build of the save
# pipeline cuts a synthetic 36-frame roll into a roll folder (frame detection, colour correction, per-frame
# negative TIFF, positive TIFF and JPEG, roll description), as the program does after a scan.
set -euo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"

"$ROOT/scripts/install-packages.sh"
"$ROOT/scripts/build-deps.sh"
mkdir -p build
cmake --preset windows-x64 > build/windows-x64.configure.log
cmake --build build/windows-x64 -j "$JOBS" --target PakonScan reprocess-roll window-probe

log "PakonScan.exe --buildtime (under Wine)"
"$ROOT/scripts/wine-run.sh" build/windows-x64/app/PakonScan.exe --buildtime

# The synthesiser writes through libtiff, so it is a native program.
cmake --preset native > build/native.configure.log
cmake --build build/native -j "$JOBS" --target synth-roll

demo=$ROOT/build/main-job
rm -rf "$demo"

log "PakonScan.exe under Wine: the main window connects to the replay of a synthetic 3-frame raw recording"
build/native/tools/synth-roll --out "$demo/raw" --seed 1 --frames 3 --raw --layouts none --threads "$JOBS" > /dev/null
python3 tests/probe/show_window.py --exe build/windows-x64/app/PakonScan.exe \
  --probe build/windows-x64/tests/probe/window-probe.exe --shot "$demo/main-window.png" \
  "--replay=Z:$(sed 's|/|\\|g' <<< "$demo/raw/raw-sensor.bin")"
stamp=$(date -u +%Y-%m-%d-%H%M%S)
scan=$demo/out/$stamp
log "A synthetic 36-frame colour negative roll (truth in $demo/roll/truth.json)"
build/native/tools/synth-roll --out "$demo/roll" --seed 1 --frames 36 --height 2000 --difficulty typical \
  --threads "$JOBS" > /dev/null
mkdir -p "$scan"
mv "$demo/roll/roll-scan-rgb.tif" "$scan/fullroll-$stamp.tif"

log "reprocess-roll.exe: the save pipeline of the Windows build (under Wine)"
"$ROOT/scripts/wine-run.sh" build/windows-x64/tools/reprocess-roll.exe "$scan/fullroll-$stamp.tif" \
  --out "$demo/out" > "$demo/save.txt" 2>&1 || { tail -20 "$demo/save.txt"; die "the save failed"; }
grep -E '^\[SAVE\] (Detected|Done)' "$demo/save.txt" || true

log "Roll folder $scan"
printf 'truth: %s frames\n' "$(jq '.frames | length' "$demo/roll/truth.json")"
for folder in negative positive_TIFF positive_JPEG; do
  printf '%-14s %s files\n' "$folder" "$(find "$scan/$folder" -type f | wc -l)"
done
printf 'roll description: %s (%s frames)\n' "$scan/fullroll-$stamp.json" "$(jq '.frames | length' "$scan/fullroll-$stamp.json")"
