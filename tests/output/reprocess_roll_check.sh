#!/usr/bin/env bash
# A synthesised roll, saved in its scan folder and noted as not saved, reprocessed by the reprocess-roll tool with
# the program's frame detector into another output directory: the frames go into the folder of the roll's time stamp
# there, and the roll's own folder (read-only, which does not stop root) is left as it was, note and all. Every frame
# of the truth is looked for in the new roll folder and read with the independent tools: tiffinfo for the two TIFFs,
# djpeg and exiftool for the JPEG, jq for the records and the roll description. The detector trims frames by a few
# columns, so sizes and positions are held to the truth within a tolerance. A second run with the scan folder's parent
# as output directory saves the frames beside the roll and removes its note.
# The Windows build runs the same check under Wine: the tool is then given as a command with its arguments, and the
# paths it prints join the roll folder with backslashes.
#   reprocess_roll_check.sh SYNTH_ROLL WORK_DIR REPROCESS_ROLL [WRAPPED PROGRAM ARGS...]
set -euo pipefail
synth=$1; work=$2; shift 2; reprocess=("$@")
cleanup() { chmod -R u+w "$work" 2> /dev/null || true; rm -rf "$work"; }
cleanup; mkdir -p "$work"
trap cleanup EXIT
fail() { echo "reprocess roll check: FAIL: $*"; exit 1; }

"$synth" --out "$work/roll" --seed 7 --frames 6 --height 500 --difficulty easy --threads 2 > /dev/null
stamp=2026-05-01-195447
scan="$work/rolls/$stamp"
mkdir -p "$scan"
mv "$work/roll/roll-scan-rgb.tif" "$scan/fullroll-$stamp.tif"
# The roll is noted as not saved (a frame save of the program stopped on it): a save into another output directory
# leaves the note to the roll's own folder.
printf 'x' > "$scan/frames-not-saved.txt"
listing() { (cd "$scan" && find . -printf '%y %p %s %T@\n' | sort); }
before=$(listing)
chmod a-w "$scan"
"${reprocess[@]}" "$scan/fullroll-$stamp.tif" --out "$work/out" --log-dir "$work/logs" > "$work/log.txt" 2>&1 \
  || { tail -20 "$work/log.txt"; fail "reprocess-roll failed"; }
chmod u+w "$scan"
[ "$(listing)" = "$before" ] || fail "the roll's own folder changed: $(listing)"
frames="$work/out/$stamp"

truth="$work/roll/truth.json"
count=$(jq '.frames | length' "$truth")
height=$(jq '.height' "$truth")
[ "$count" -gt 0 ] || fail "empty truth"
! grep -q "tiling" "$work/log.txt" || fail "the roll went to the tile fallback"
grep -q "^\[SAVE\] Detected $count frames, pitch=" "$work/log.txt" || fail "the detector did not find $count frames"
[ -s "$work/out/debug_profile.csv" ] || fail "no detector dump in the output directory"
grep -q " \[DETECT\] " "$work/logs/save_log.txt" || fail "no detector log in the log folder"
! grep -q "\[DETECT\]" "$work/out/save_log.txt" || fail "the detector's lines in the pipeline's save log"
for folder in negative positive_TIFF positive_JPEG; do
  files=$(find "$frames/$folder" -type f | wc -l)
  [ "$files" = "$count" ] || fail "$folder holds $files files, the truth $count frames"
done
for i in $(seq 1 "$count"); do
  nn=$(printf '%02d' "$i")
  truthWidth=$(jq ".frames[$((i - 1))] | .right - .left" "$truth")
  width=""
  for tif in "$frames/negative/untouched_$nn.tif" "$frames/positive_TIFF/positive_$nn.tif"; do
    info=$(tiffinfo "$tif" 2>&1) || fail "tiffinfo refused $tif"
    ! grep -qi error <<< "$info" || fail "tiffinfo reports an error in $tif: $info"
    size=$(sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 \2/p' <<< "$info")
    read -r w h <<< "$size"
    [ "$h" = "$height" ] && [ $((w % 2)) = 0 ] && [ "$w" -le "$truthWidth" ] && [ "$w" -ge $((truthWidth - 40)) ] \
      || fail "$tif is ${w}x$h, the truth's frame ${truthWidth}x$height"
    [ -z "$width" ] || [ "$w" = "$width" ] || fail "$tif is not as wide as its negative ($width)"
    width=$w
    grep -q "Bits/Sample: 16" <<< "$info" || fail "$tif is not 16-bit"
  done
  jpeg="$frames/positive_JPEG/positive_$nn.jpg"
  djpeg -pnm -outfile "$work/frame.pnm" "$jpeg" || fail "djpeg refused $jpeg"
  header=$(head -c 20 "$work/frame.pnm" | sed -n 2p)
  [ "$header" = "$width $height" ] || fail "$jpeg decodes to $header, not $width $height"
  exiftool -b -ImageDescription "$jpeg" \
    | jq -e --argjson i "$i" --argjson n "$count" --arg roll "$stamp" \
        '.frame == $i and .frameCount == $n and .roll == $roll and .orient == "no-rotate"
         and (.hash | test("^[0-9a-f]{8}$"))' > /dev/null || fail "EXIF record of $jpeg"
  [ "$(exiftool -s3 -Make "$jpeg")" = "Kodak" ] || fail "EXIF Make of $jpeg"
done
[ ! -e "$frames/frames-not-saved.txt" ] || fail "a note of unsaved frames in the new roll folder"
roll="$frames/fullroll-$stamp.json"
jq -e --slurpfile truth "$truth" --arg stamp "$stamp" \
  '([.frames, $truth[0].frames] | transpose | all((.[0].left - .[1].left) | . <= 12 and . >= -12))
   and .timestamp == $stamp and .filmColor == "colorneg"' \
  "$roll" > /dev/null || fail "roll description $roll"
grep -qF -e "Saved $count frames to $frames/" -e "Saved $count frames to $work/out\\$stamp\\" "$work/log.txt" \
  || fail "no success line"

"${reprocess[@]}" "$scan/fullroll-$stamp.tif" --out "$work/rolls" --log-dir "$work/logs" > "$work/log.txt" 2>&1 \
  || { tail -20 "$work/log.txt"; fail "reprocess-roll into the scan folder's parent failed"; }
grep -qF -e "Saved $count frames to $scan/" -e "Saved $count frames to $work/rolls\\$stamp\\" "$work/log.txt" \
  || fail "no success line for the scan folder"
for folder in negative positive_TIFF positive_JPEG; do
  files=$(find "$scan/$folder" -type f | wc -l)
  [ "$files" = "$count" ] || fail "$folder beside the roll holds $files files, the truth $count frames"
done
[ ! -e "$scan/frames-not-saved.txt" ] || fail "the roll is still noted as not saved"
echo "reprocess roll check: OK ($count frames)"
