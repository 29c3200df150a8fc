#!/usr/bin/env bash
# The vendor-output and diagnostic routes under Wine against the stand-in installed and registered as the vendor's
# in-process server (both DLLs in the server's folder, regsvr32), so the save group, the lent blocks and the saved
# files go through real COM creation; the session's checks are those of vendor_output_session.sh, and the server
# program checks the stand-in's journal for blocks not taken back. Everything is removed again at the end.
#   registered_vendor_output.sh ROOT WORK STANDIN_TLX_DLL PAKON_IMAU_DLL SCAN_SERVER_STANDIN_EXE
set -uo pipefail
root=$1; work=$2; tlx=$3; imau=$4; program=$5
. "$root/scripts/common.sh"
fail() { echo "registered vendor output: FAIL: $*"; exit 1; }

own=
if [ -z "${NORVALE_WINE_ENV:-}" ] || [ ! -f "$NORVALE_WINE_ENV" ]; then
  own=$(mktemp -d /tmp/norvale-wine.XXXXXX)
  "$root/scripts/wine-session.sh" start "$own" > /dev/null || fail "no Wine session"
  NORVALE_WINE_ENV=$own/env
fi
export NORVALE_WINE_ENV
# shellcheck disable=SC1090
. "$NORVALE_WINE_ENV"
wine() { "$WINE" "$@" < /dev/null; }

folder="$WINEPREFIX/drive_c/Program Files/Pakon/F-X35 COM SERVER"
cleanup() {
  wine regsvr32 /s /u 'C:\Program Files\Pakon\F-X35 COM SERVER\standin_tlx.dll' > /dev/null 2>&1
  rm -rf "$WINEPREFIX/drive_c/Program Files/Pakon"
  [ -z "$own" ] || "$root/scripts/wine-session.sh" stop "$own"
}
trap cleanup EXIT
rm -rf "$work"; mkdir -p "$work" "$folder"

cp "$tlx" "$imau" "$folder/"
wine regsvr32 /s 'C:\Program Files\Pakon\F-X35 COM SERVER\standin_tlx.dll' > "$work/regsvr32.txt" 2>&1 \
  || fail "regsvr32 refused the stand-in server"
printf 'strip=7000x40\npictures=2\ndisk=twostep\n' > "$folder/standin-control.txt"

bash "$root/tests/server/vendor_output_session.sh" "$work/session" "$root/scripts/wine-run.sh" "$program" --registered \
  > "$work/session.txt" 2>&1 || { cat "$work/session.txt"; fail "session"; }
grep -q "vendor output session: OK" "$work/session.txt" || { cat "$work/session.txt"; fail "session"; }
journal="$folder/standin-journal.txt"
[ -s "$journal" ] || fail "the registered server kept no journal"
saves=$(grep -c '^SaveToDisk ' "$journal")
lends=$(grep -c '^ClientMemoryBufferAdd ' "$journal")
backs=$(grep -c '^ClientMemoryBufferClear ' "$journal")
[ "$saves" -ge 2 ] && [ "$lends" -ge 4 ] && [ "$lends" = "$backs" ] \
  || fail "journal: $saves saves, $lends lendings, $backs taken back"
echo "journal of the registered server: $saves saves to disk, $lends blocks lent and $backs taken back"
echo "registered vendor output: OK"
