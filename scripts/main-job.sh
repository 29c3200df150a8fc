#!/usr/bin/env bash
# The main job: installs what is missing, builds the Windows program and runs an operator's scan with it under
# Wine: the program connects to the replay of a synthetic raw roll, S is pressed after the post-connection cooldown,
# and the scan runs through the window as it does with a scanner: the roll is recorded into a time-stamped scan
# folder, the automatic frame save cuts it into frames (negative TIFF, positive TIFF and JPEG, roll description),
# and the roll folder is opened. The frames saved are compared with the synthesiser's truth, and the window is
# photographed after the scan.
set -euo pipefail
. "$(dirname "$0")/common.sh"
cd "$ROOT"

"$ROOT/scripts/install-packages.sh"
"$ROOT/scripts/build-deps.sh"
mkdir -p build
cmake --preset windows-x64 > build/windows-x64.configure.log
cmake --build build/windows-x64 -j "$JOBS" --target PakonScan window-probe

log "PakonScan.exe --buildtime (under Wine)"
"$ROOT/scripts/wine-run.sh" build/windows-x64/app/PakonScan.exe --buildtime

# The synthesiser writes through libtiff, so it is a native program.
cmake --preset native > build/native.configure.log
cmake --build build/native -j "$JOBS" --target synth-roll

demo=$ROOT/build/main-job
rm -rf "$demo"
log "A synthetic raw roll of 8 colour negative half frames (truth in $demo/roll/truth.json)"
# The replay from the window runs without flat-field calibration: air and film levels as the recorder expects
# them of calibrated lines.
build/native/tools/synth-roll --out "$demo/roll" --seed 1 --camera half --frames 8 --difficulty easy --raw \
  --layouts none --leader-length 100 --trailer-length 100 --raw-air-lead 40 --raw-air-trail 520 \
  --flat-frames 4 --threads "$JOBS" > /dev/null

log "PakonScan.exe --replay under Wine: S, the scan, the frame save and the roll folder"
mkdir -p "$demo/out"
python3 tests/probe/show_window.py --exe build/windows-x64/app/PakonScan.exe \
  --probe build/windows-x64/tests/probe/window-probe.exe --shot "$demo/after-scan.png" \
  --scan "$demo/roll/truth.json" --out "$demo/out" \
  "--replay=Z:$(sed 's|/|\\|g' <<< "$demo/roll/raw-sensor.bin")" || die "the operator's scan failed"

folder=$(find "$demo/out" -mindepth 1 -maxdepth 1 -type d)
stamp=$(basename "$folder")
log "Roll folder $folder"
for file in "fullroll-$stamp.tif" "fullroll-$stamp-rgbi.tif" "fullroll-$stamp-corrected.tif"; do
  printf '%-40s %s\n' "$file" "$(tiffinfo "$folder/$file" 2>/dev/null | grep -m1 'Image Width' | tr -s ' ')"
done
for sub in negative positive_TIFF positive_JPEG; do
  printf '%-14s %s files\n' "$sub" "$(find "$folder/$sub" -type f | wc -l)"
done
printf 'roll description: %s (%s frames; truth %s)\n' "$folder/fullroll-$stamp.json" \
  "$(jq '.frames | length' "$folder/fullroll-$stamp.json")" "$(jq '.frames | length' "$demo/roll/truth.json")"
printf 'screenshot: %s\n' "$demo/after-scan.png"
