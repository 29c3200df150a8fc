#!/usr/bin/env bash
# Clients that are not on the loopback network may only look. Checked inside a network namespace of its own (the
# test's only target), where the loopback interface also carries a second address, 10.77.0.1: a connection made
# from that address is a peer other than loopback to the server.
#   remote_peer_check.sh WORK_DIR scan_server_standin
# Ends with "remote peer check: OK"; exits 77 (skipped) where no network namespace can be made.
set -euo pipefail
work=$1; program=$2
rm -rf "$work"; mkdir -p "$work"
if ! unshare -n true 2> /dev/null; then
  echo "remote peer check: skipped (no network namespace for this user)"
  exit 77
fi
exec unshare -n bash -s "$work" "$program" <<'INSIDE'
set -euo pipefail
work=$1; program=$2
ip link set lo up
# A second address of the namespace's own loopback stands for a client on another machine.
remote=10.77.0.1
ip addr add "$remote/32" dev lo
"$program" --port=0 --connections=9 --diagnostics="$work/output/" --ready-file="$work/port" < /dev/null > "$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
fail() { echo "FAILED: $*"; cat "$work/server.log"; exit 1; }
# From the second address; curl takes a bare "host:port/path" as HTTP.
remote_get() { curl -s --http1.0 --interface "$remote" "$remote:$port$1"; }
remote_status() { curl -s --http1.0 -o /dev/null -w '%{http_code}' --interface "$remote" "$remote:$port$1"; }

[ "$(remote_status /info)" = 200 ] || fail "remote /info"
[ "$(remote_status "/raw-tile?width=5")" = 200 ] || fail "remote /raw-tile"
body=$(remote_get /release)
[ "$body" = "Forbidden: /release answers only clients on this machine" ] || fail "remote /release: $body"
grep -q "Refused /release to $remote:" "$work/server.log" || fail "refusal not logged"
# The routes that have the vendor write files, or write files themselves, are this machine's too.
for route in save-disk save-mem8 kodak-ref dump; do
  [ "$(remote_status "/$route")" = 403 ] || fail "remote /$route"
done
[ ! -e "$work/output" ] || fail "a refused route wrote files: $(ls "$work/output")"
# The group is still there for this machine's own clients.
[ "$(curl -s --http1.0 "http://127.0.0.1:$port/info" | jq -r .ready)" = true ] || fail "group gone after refusal"
[ "$(curl -s --http1.0 "http://127.0.0.1:$port/release")" = '{"released":true,"hr":"0x00000000"}' ] || fail "local /release"
wait "$server"
trap - EXIT
echo "remote peer check: OK"
INSIDE
