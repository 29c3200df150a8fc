#!/usr/bin/env bash
# Runs one Windows program under Wine and returns its exit code. Inside a session (NORVALE_WINE_ENV, see
# wine-session.sh) it uses that session; otherwise it makes a private one for this program alone and removes it.
#   wine-run.sh program.exe [args...]
set -uo pipefail
. "$(dirname "$0")/common.sh"
[ $# -ge 1 ] || die "usage: wine-run.sh program.exe [args...]"

own=
if [ -z "${NORVALE_WINE_ENV:-}" ] || [ ! -f "$NORVALE_WINE_ENV" ]; then
  own=$(mktemp -d /tmp/norvale-wine.XXXXXX)
  "$ROOT/scripts/wine-session.sh" start "$own" > /dev/null || exit 1
  trap '"$ROOT/scripts/wine-session.sh" stop "$own"' EXIT
  NORVALE_WINE_ENV=$own/env
fi
# shellcheck disable=SC1090
. "$NORVALE_WINE_ENV"
"$WINE" "$@"
