#!/usr/bin/env bash
# Runs the registry test program's oracle case under Wine, then reads the values back with Wine's own reg.exe in
# the same Wine session, so the check does not rest on the program's own reader.
#   registry_oracle.sh settings_registry_win_test.exe
set -euo pipefail
exe=$1
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/common.sh"

if [ -z "${NORVALE_WINE_ENV:-}" ] || [ ! -f "$NORVALE_WINE_ENV" ]; then
  own=$(mktemp -d /tmp/norvale-wine.XXXXXX)
  "$ROOT/scripts/wine-session.sh" start "$own" > /dev/null
  trap '"$ROOT/scripts/wine-session.sh" stop "$own"' EXIT
  NORVALE_WINE_ENV=$own/env
fi
# shellcheck disable=SC1090
. "$NORVALE_WINE_ENV"

"$WINE" "$exe" --gtest_filter='RegistryOracle.*' < /dev/null
prefs=$("$WINE" reg query 'HKCU\SOFTWARE\Norvale' < /dev/null | tr -d '\r')
settings=$("$WINE" reg query 'HKCU\SOFTWARE\Merrow\NORVALEDEVEREZ\SCANNER' < /dev/null | tr -d '\r')
printf '%s\n%s\n' "$prefs" "$settings"

status=0
expect() {  # text, name, type, value
  if ! grep -qE "^ +$2 +$3 +$4\$" <<< "$1"; then
    echo "missing: $2 $3 $4"
    status=1
  fi
}
expect "$prefs" OutputDirectory REG_SZ 'D:\\scans'
expect "$prefs" FilmColor REG_DWORD 0x4
expect "$prefs" SaveNegativeFrames REG_DWORD 0x0
expect "$prefs" AudioMuted REG_DWORD 0x1
expect "$settings" InstallId REG_SZ IRHab1
expect "$settings" LastDriverType REG_SZ replay
expect "$settings" PreferredDriver REG_SZ usermode
expect "$settings" HelpDialogShown REG_DWORD 0x1
expect "$settings" SchemaVersion REG_DWORD 0x1
if grep -q _WriteTest <<< "$settings"; then
  echo "left behind: _WriteTest"
  status=1
fi

"$WINE" reg delete 'HKCU\SOFTWARE\Norvale' /f < /dev/null > /dev/null
"$WINE" reg delete 'HKCU\SOFTWARE\Merrow' /f < /dev/null > /dev/null
[ "$status" = 0 ] && echo "registry oracle: OK"
exit "$status"
