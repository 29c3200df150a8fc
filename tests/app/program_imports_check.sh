#!/usr/bin/env bash
# The Windows program is one self-contained .exe that Windows XP can load: it imports only system DLLs and none of
# the functions XP lacks (those are bound by name at run time).
#   program_imports_check.sh PakonScan.exe
set -uo pipefail
exe=$1
imports=$(x86_64-w64-mingw32-objdump -p "$exe") || { echo "cannot read $exe"; exit 1; }
dlls=$(grep 'DLL Name:' <<< "$imports" | awk '{print tolower($3)}' | sort -u | tr '\n' ' ')
echo "DLLs: $dlls"
status=0
for dll in $dlls; do
  case "$dll" in
    advapi32.dll|comctl32.dll|gdi32.dll|kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll|shell32.dll|user32.dll|ws2_32.dll) ;;
    *) echo "not a system DLL of Windows XP: $dll"; status=1 ;;
  esac
done
for function in GetTickCount64 SetThreadDescription CreateSymbolicLinkW freopen_s SetDllDirectoryW; do
  if grep -qw "$function" <<< "$imports"; then echo "imported directly, missing on Windows XP: $function"; status=1; fi
done
[ "$status" = 0 ] && echo "program imports: OK"
exit "$status"
