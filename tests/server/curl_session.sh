#!/usr/bin/env bash
# A client session against the scan server over real sockets, with independent clients and tools: curl, python's
# http.client and raw sockets, jq and python json, GNU tar and python tarfile, tiffinfo, cmp. The server is the
# stand-in test program, run natively or under Wine:
#   curl_session.sh WORK_DIR [RUNNER...] scan_server_standin[.exe]
# Ends with "curl session: OK".
set -euo pipefail
work=$1; shift
rm -rf "$work"; mkdir -p "$work/buffers"
trap 'kill "$server" 2> /dev/null || true' EXIT

python=/usr/bin/python3
head -c 100000 /dev/urandom > "$work/buffers/PFS03.bin"
# The program takes Windows paths under Wine; the buffer folder is given as the drive Wine maps to "/".
case "$*" in
  *.exe) buffers="Z:$(sed 's|/|\\|g' <<< "$work/buffers")\\" ;;
  *) buffers="$work/buffers/" ;;
esac

# Requests below, one connection each.
connections=15
"$@" --port=0 --strip=7000x40 --pictures=2 --buffers="$buffers" --connections=$connections \
  --ready-file="$work/port" < /dev/null > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/server.log"; echo "server did not start"; exit 1; }
port=$(tr -d '\r\n' < "$work/port")
base=http://127.0.0.1:$port
echo "server on port $port"

fail() { echo "FAILED: $*"; cat "$work/server.log"; exit 1; }
status_of() { head -1 "$1" | tr -d '\r'; }
# Sends a request given as a Python bytes literal over a raw socket and keeps the whole reply in a file.
raw_exchange() {
  $python - "$port" "$1" "$2" <<'PY'
import ast, socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
s.sendall(ast.literal_eval(sys.argv[2]))
with open(sys.argv[3], 'wb') as out:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        out.write(chunk)
PY
}

# 1. Unknown path: 404 with the endpoint list.
curl -si --http1.0 "$base/INFO" > "$work/r1"
[ "$(status_of "$work/r1")" = "HTTP/1.0 404 Not Found" ] || fail "/INFO status"
grep -q "^Not found. Endpoints: /info, /tile, /raw-tile, /strip, /buffer, /save-disk, /save-mem8, /kodak-ref, /dump, /release, /pi/\*$" \
  <(tail -c +1 "$work/r1" | sed -n '$p') || fail "/INFO body"

# 2. /info through curl and jq.
curl -s --http1.0 "$base/info" > "$work/info.json"
jq -e '.ready == true and .height == 40 and .length == 7000 and .picCount == 2 and (.pictures | length) == 2' \
  "$work/info.json" > /dev/null || fail "/info json: $(cat "$work/info.json")"

# 3. A one-word request line over a raw socket: 400.
raw_exchange "b'GET\\r\\n\\r\\n'" "$work/one-word"
[ "$(status_of "$work/one-word")|$(sed '1,/^\r$/d' "$work/one-word")" = "HTTP/1.0 400 Bad Request|Bad request" ] \
  || fail "one-word request: $(cat "$work/one-word")"

# 4. /info through python's http.client and json.
$python - "$port" <<'PY' || fail "http.client /info"
import http.client, json, sys
c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)
c.request('GET', '/info?x=1')
r = c.getresponse()
body = json.loads(r.read())
assert r.status == 200 and r.getheader('Content-Type') == 'application/json', (r.status, r.getheaders())
assert body['ready'] is True and body['length'] == 7000, body
PY

# 5. /raw-tile: geometry headers and the body's length.
curl -s --http1.0 -D "$work/raw.h" -o "$work/raw.bin" "$base/raw-tile?left=6990&width=50"
grep -q "^X-Width: 10" "$work/raw.h" && grep -q "^X-Height: 40" "$work/raw.h" && grep -q "^X-Channels: 3" "$work/raw.h" \
  || fail "/raw-tile headers: $(cat "$work/raw.h")"
[ "$(stat -c %s "$work/raw.bin")" = $((10 * 40 * 3 * 2)) ] || fail "/raw-tile length"

# 6. /tile: a TIFF that tiffinfo reads.
curl -s --http1.0 -o "$work/tile.tif" "$base/tile?width=300&correct=density"
tiffinfo "$work/tile.tif" > "$work/tile.info" 2>&1 || fail "tiffinfo: $(cat "$work/tile.info")"
grep -q "Image Width: 300 Image Length: 40" "$work/tile.info" || fail "tile geometry: $(cat "$work/tile.info")"

# 7. /strip: a ustar archive for GNU tar and python tarfile.
curl -s --http1.0 -o "$work/strip.tar" "$base/strip"
tar -tf "$work/strip.tar" > "$work/strip.list" || fail "tar -tf"
[ "$(tr '\n' ' ' < "$work/strip.list")" = "manifest.json tile_000_L0_W3000.raw tile_001_L3000_W3000.raw tile_002_L6000_W1000.raw " ] \
  || fail "strip members: $(cat "$work/strip.list")"
$python - "$work/strip.tar" <<'PY' || fail "tarfile"
import json, sys, tarfile
with tarfile.open(sys.argv[1], format=tarfile.USTAR_FORMAT) as t:
    manifest = json.loads(t.extractfile('manifest.json').read())
    assert manifest['tileCount'] == 3 and manifest['format'] == 'planar_16_be', manifest
    assert t.getmember('tile_002_L6000_W1000.raw').size == 1000 * 40 * 3 * 2
PY

# 8. /buffer: a byte range of a buffer file, compared with cmp.
curl -s --http1.0 -o "$work/range.bin" "$base/buffer?file=3&offset=1000&length=5000"
cmp "$work/range.bin" <(tail -c +1001 "$work/buffers/PFS03.bin" | head -c 5000) || fail "/buffer bytes"
curl -si --http1.0 "$base/buffer?file=10" > "$work/r8"
[ "$(status_of "$work/r8")" = "HTTP/1.0 400 Bad Request" ] || fail "/buffer?file=10"

# 8b. A control word holding control characters: no reply, and the log shows the client's bytes escaped.
raw_exchange "b'GET /raw-tile?ctrl=0x\\x1b[2J HTTP/1.0\\r\\n\\r\\n'" "$work/control-word"
[ ! -s "$work/control-word" ] || fail "bad control word: a reply of $(stat -c %s "$work/control-word") bytes"

# 9. A client that stops reading after asking for the strip, then goes away: the next client is served. Its small
# receive buffer makes it likely that the server is still writing the 1.7 MB archive when the reset arrives.
$python - "$port" <<'PY' || fail "client gone"
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.settimeout(10)
s.connect(('127.0.0.1', int(sys.argv[1])))
s.sendall(b'GET /strip HTTP/1.0\r\n\r\n')
s.recv(1000)
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
s.close()
PY

# 10. /release, then /info says not ready, and /release has nothing left.
[ "$(curl -s --http1.0 "$base/release")" = '{"released":true,"hr":"0x00000000"}' ] || fail "/release"
[ "$(curl -s --http1.0 "$base/info" | jq -c .)" = '{"ready":false,"message":"No scan data. Scan first, then fetch tiles."}' ] \
  || fail "/info after release"
[ "$(curl -s --http1.0 "$base/release")" = '{"released":false,"message":"Nothing to release"}' ] || fail "/release twice"
curl -si --http1.0 "$base/tile" > "$work/r10"
[ "$(status_of "$work/r10")" = "HTTP/1.0 503 Service Unavailable" ] || fail "/tile after release"

wait "$server" || fail "server exit status"
trap - EXIT
grep -qF '[SERV] Error: Bad hexadecimal value: 0x\x1B[2J' "$work/server.log" || fail "bad control word's log line"
! grep -q $'\x1b' "$work/server.log" || fail "a client's control character reached the log"
# When the kernel took the whole archive before the reset, the server had nothing to notice; otherwise it logs it.
if [ "$(grep -c '/strip complete' "$work/server.log")" -lt "$(grep -c '] GET /strip' "$work/server.log")" ]; then
  grep -q "client gone\|Error: " "$work/server.log" || fail "the vanished client was not logged"
fi
echo "curl session: OK"
