#!/usr/bin/env bash
# The COM road under Wine with the stand-in vendor server installed as the real one is: both DLLs in the server's
# folder, the COM server registered (checked with "wine reg query"). Then the bridge and driver tests, the scanner
# save (its full rolls read back with tiffdump, tiffinfo and tifffile), and driver discovery under Wine's version
# settings for XP, 7 and 10 (its JSON read with jq, the saved driver type with "wine reg query"). Everything is
# taken away again at the end: the session's other tests must not find a vendor server.
#   com_road_check.sh ROOT WORK STANDIN_TLX_DLL PAKON_IMAU_DLL BRIDGE_TEST SAVE_TEST DISCOVERY_PROBE SYNTH_ROLL
set -uo pipefail
root=$1; work=$2; tlx=$3; imau=$4; bridgeTest=$5; saveTest=$6; probe=$7; synth=${8:-}
. "$root/scripts/common.sh"
fail() { echo "com road check: FAIL: $*"; exit 1; }
# Without the roll the scanner save's tests on it would only be skipped.
[ -n "$synth" ] && [ -x "$synth" ] || fail "needs the native tree's synth-roll (${synth:-none given})"

own=
if [ -z "${NORVALE_WINE_ENV:-}" ] || [ ! -f "$NORVALE_WINE_ENV" ]; then
  own=$(mktemp -d /tmp/norvale-wine.XXXXXX)
  "$root/scripts/wine-session.sh" start "$own" > /dev/null || fail "no Wine session"
  NORVALE_WINE_ENV=$own/env
fi
# shellcheck disable=SC1090
. "$NORVALE_WINE_ENV"
wine() { "$WINE" "$@" < /dev/null; }

clsid='{EA82986B-E47C-4C0F-97EA-FB50ED216D2E}'
folder="$WINEPREFIX/drive_c/Program Files/Pakon/F-X35 COM SERVER"
road="$WINEPREFIX/drive_c/norvale-com-road"
settingsKey='HKCU\SOFTWARE\Merrow\NORVALEDEVEREZ\SCANNER'
cleanup() {
  wine regsvr32 /s /u 'C:\Program Files\Pakon\F-X35 COM SERVER\standin_tlx.dll' > /dev/null 2>&1
  rm -rf "$WINEPREFIX/drive_c/Program Files/Pakon" "$road" "$work"
  wine reg delete 'HKCU\Software\Wine' /v Version /f > /dev/null 2>&1
  wine reg delete "$settingsKey" /f > /dev/null 2>&1
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Merrow
  [ -z "$own" ] || "$root/scripts/wine-session.sh" stop "$own"
}
trap cleanup EXIT
rm -rf "$work" "$road"; mkdir -p "$work" "$road" "$folder"

# --- Installation ------------------------------------------------------------------------------------------------
cp "$tlx" "$imau" "$folder/"
wine regsvr32 /s 'C:\Program Files\Pakon\F-X35 COM SERVER\standin_tlx.dll' > "$work/regsvr32.txt" 2>&1 \
  || fail "regsvr32 refused the stand-in server"
registered=$(wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" 2>&1 | tr -d '\r')
grep -qi 'standin_tlx.dll' <<< "$registered" || fail "server path not registered: $registered"
grep -q 'ThreadingModel.*REG_SZ.*Both' <<< "$registered" || fail "threading model not Both: $registered"
echo "registered:"; sed 's/^/  /' <<< "$registered"

# --- The bridge and the driver -----------------------------------------------------------------------------------
mv "$folder/PakonIMAu.dll" "$folder/PakonIMAu.dll.away"
wine "$bridgeTest" --gtest_filter='ComRoadLoad.*' > "$work/load.txt" 2>&1 || { cat "$work/load.txt"; fail "load test"; }
mv "$folder/PakonIMAu.dll.away" "$folder/PakonIMAu.dll"
wine "$bridgeTest" --gtest_filter='ComRoad.*:*/ComRoadFailure.*' > "$work/bridge.txt" 2>&1 \
  || { grep -a -B3 -A12 "Failure\|FAILED" "$work/bridge.txt" | head -150; fail "bridge tests"; }
grep -a "PASSED" "$work/bridge.txt"

# --- The scanner save --------------------------------------------------------------------------------------------
"$synth" --out "$road/roll" --seed 11 --frames 6 --height 500 --difficulty easy --threads 2 > /dev/null \
  || fail "synth-roll failed"
saveEnv=(NORVALE_STANDIN_ROLL='C:\norvale-com-road\roll\roll-scan-rgb.tif'
         NORVALE_STANDIN_ROLL_FRAMES="$(jq '.frames | length' "$road/roll/truth.json")")
env "${saveEnv[@]}" "$WINE" "$saveTest" < /dev/null > "$work/save.txt" 2>&1 \
  || { grep -a -B3 -A12 "Failure\|FAILED" "$work/save.txt" | head -150; fail "save tests"; }
grep -a "PASSED\|SKIPPED" "$work/save.txt"
unix() { printf '%s' "$WINEPREFIX/drive_c/${1#C:\\}" | tr '\\' '/'; }
written() { sed -n "s/^$1=//p" "$road/written.txt" | tr -d '\r' | tail -1; }

bright=$(unix "$(written bright)")
[ -f "$bright" ] || fail "no bright full roll"
dump=$(tiffdump "$bright" 2>&1) || fail "tiffdump refused $bright"
p=$((8 + 3001 * 2 * 6))
grep -q "Magic: 0x4d4d <big-endian> Version: 0x2a" <<< "$dump" || fail "not a big-endian classic TIFF"
grep -q "Directory 0: offset $p " <<< "$dump" || fail "directory not at $p: $dump"
grep -q "StripByteCounts (279) LONG (4) 1<$((3001 * 2 * 6))>" <<< "$dump" || fail "strip byte count"
grep -q "ImageWidth (256) LONG (4) 1<3001>" <<< "$dump" || fail "image width"
first=$(od -An -tx1 -j8 -N6 "$bright" | tr -s ' ')
last=$(od -An -tx1 -j$((p - 6)) -N6 "$bright" | tr -s ' ')
[ "$first" = " ff fc ff fc ff fc" ] && [ "$last" = " ff fc ff fc ff fc" ] \
  || fail "16383 not stored as FF FC: $first / $last"
tiffinfo "$bright" 2>&1 | grep "Image Width: 3001 Image Length: 2" > /dev/null || fail "tiffinfo"
/usr/bin/python3 "$root/tests/imaging/tiff_oracle.py" "$bright" --pixel 1,3000 \
  | jq -e '.byteorder == ">" and .shape == [2, 3001, 3] and .pixels[0] == [65532, 65532, 65532]
           and (.tags["270"] | fromjson | .type == "fullroll")' > /dev/null || fail "tifffile's view of $bright"
echo "bright roll: $(tiffdump "$bright" | grep -c '^[A-Z]') lines of tiffdump, first samples$first"

black=$(unix "$(written black)")
size=$(stat -c %s "$black")
[ "$size" -gt $((8 + 6200 * 40 * 6 + 210)) ] || fail "black roll too short ($size)"
nonzero=$(head -c $((8 + 6200 * 40 * 6)) "$black" | tail -c $((6200 * 40 * 6)) | tr -d '\0' | wc -c)
[ "$nonzero" = 0 ] || fail "black roll has $nonzero non-zero pixel bytes"
echo "black roll: $size bytes, every pixel zero"

if [ ${#saveEnv[@]} -gt 0 ]; then
  rolled=$(unix "$(written roll)")
  tiffinfo "$rolled" 2>&1 | grep "Image Length: 500" > /dev/null || fail "roll height"
  frames=$(find "$(dirname "$rolled")/negative" -type f | wc -l)
  echo "recorded roll: $frames negatives, truth $(jq '.frames | length' "$road/roll/truth.json")"
fi

# --- Driver discovery under Wine's versions ----------------------------------------------------------------------
probeRun() {  # version, control, args...
  local version=$1 control=$2; shift 2
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$version" /f > /dev/null 2>&1
  printf '%s' "$control" > "$folder/standin-control.txt"
  "$WINE" "$probe" "$@" < /dev/null > "$work/probe-$version.txt" 2>&1
  grep -a '^JSON ' "$work/probe-$version.txt" | tail -1 | sed 's/^JSON //' | tr -d '\r'
}
savedType() {
  wine reg query "$settingsKey" /v LastDriverType 2>/dev/null | tr -d '\r' | awk '/LastDriverType/ {print $3}'
}

wine reg delete "$settingsKey" /f > /dev/null 2>&1
json=$(probeRun winxp $'fail=InitializeScanner:0:0x80004005\n' --usermode=ok)
echo "XP:  $json"
jq -e '.event == "discovery" and .wine == true and (.os == "WindowsXP" or .os == "Server2003")
       and .drivers_tried == ["kernel:fail(InitializeScanner failed: 0x80004005 (scanner not powered/connected?))",
                              "usermode:ok"]
       and .result == "usermode" and .device == null and (.install_id | length) == 6
       and .storage_mode == "Registry"' <<< "$json" > /dev/null || fail "discovery on XP: $json"
grep -q '^ORDER kernel,usermode' "$work/probe-winxp.txt" || fail "XP order"
[ "$(savedType)" = usermode ] || fail "LastDriverType after XP is '$(savedType)'"

wine reg delete "$settingsKey" /f > /dev/null 2>&1
json=$(probeRun win7 "" --usermode=false)
echo "7:   $json"
jq -e '.os == "7" and .wine == true and .drivers_tried == ["usermode:fail(init returned false)", "kernel:ok"]
       and .result == "kernel"' <<< "$json" > /dev/null || fail "discovery on 7: $json"
grep -q '^ORDER usermode,kernel' "$work/probe-win7.txt" || fail "7 order"
grep -q '^\[DISCOVERY\] Connected via Kernel (COM)' "$work/probe-win7.txt" || fail "7 connected line"
[ "$(savedType)" = kernel ] || fail "LastDriverType after 7 is '$(savedType)'"
echo "7:   connection log:"
grep -a '^\[\(DISCOVERY\|COM\|SETTINGS\)\]' "$work/probe-win7.txt" | tr -d '\r' | sed 's/^/       /'

json=$(probeRun win10 "" --usermode=ok)
echo "10:  $json"
jq -e '.os == "10" and .drivers_tried == ["kernel:ok"] and .result == "kernel"' <<< "$json" > /dev/null \
  || fail "discovery on 10 with the saved kernel type first: $json"
grep -q '^ORDER kernel,usermode' "$work/probe-win10.txt" || fail "10 order (saved type first)"

json=$(probeRun win10 "" --choice=usermode --usermode=fail:pipe\ broken)
jq -e '.drivers_tried == ["usermode:fail(pipe broken)"] and .result == ""' <<< "$json" > /dev/null \
  || fail "a chosen failing driver: $json"

echo "com road check: OK"
