#!/usr/bin/env bash
# A test program or tool removes what it made in the temporary folder, whichever way it ends: runs the command with a
# temporary folder of its own (TMPDIR) and names whatever is left there. The command's own exit code is not judged.
#   temp_folder_check.sh COMMAND [ARGS...]
set -uo pipefail
tmp=$(mktemp -d) || { echo "cannot make a temporary folder"; exit 1; }
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp "$@" > /dev/null 2>&1
echo "$* exit $?"
left=$(ls -A "$tmp")
if [ -n "$left" ]; then
  echo "left in the temporary folder: $(tr '\n' ' ' <<< "$left")"
  exit 1
fi
echo "temporary folder: empty"
