#!/usr/bin/env bash
# The Windows tree's tests under Wine: a Wine session of their own in SESSION_DIR, ctest with one program at a time
# (they share the prefix's registry and the program's single-instance window class), its output into LOG, and the
# session stopped. Run it through scripts/own-network.sh so that the session's copies of the program have the ports
# to themselves.
#   wine-tests.sh SESSION_DIR LOG [ctest arguments...]
set -uo pipefail
. "$(dirname "$0")/common.sh"
[ $# -ge 2 ] || die "usage: wine-tests.sh SESSION_DIR LOG [ctest arguments...]"
session=$1; log=$2; shift 2
if ! envfile=$("$ROOT/scripts/wine-session.sh" start "$session"); then
  echo "windows-x64: the Wine session did not start (see $session)" > "$log"
  exit 1
fi
# shellcheck disable=SC1090
. "$envfile"
(cd "$ROOT/build/windows-x64" && ctest --output-on-failure --timeout 900 -j 1 "$@") > "$log" 2>&1
status=$?
"$ROOT/scripts/wine-session.sh" stop "$session"
exit "$status"
