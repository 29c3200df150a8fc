#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with nothing but a loopback interface, where the machine allows
# it (as root); elsewhere it runs as it is. The program listens on fixed ports (the scan server on 8085, the colour
# service on 8086): in a namespace of its own it can neither answer another copy's client nor find its port taken
# by another copy on the same machine (another test run, a chroot's). Under Wine the sockets are made by the
# session's wineserver, so the session must be started inside the namespace too (scripts/wine-tests.sh is).
#   own-network.sh COMMAND [ARGS...]
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: own-network.sh COMMAND [ARGS...]" >&2; exit 2; }
if command -v ip > /dev/null && unshare -n true 2> /dev/null; then
  # unshare without --fork runs the command in its own process: whoever waits for or kills it reaches the command.
  exec unshare -n bash -c 'ip link set lo up || exit 1; exec "$@"' own-network "$@"
fi
exec "$@"
