#!/usr/bin/env bash
# The vendor-output and diagnostic routes over real sockets, checked with independent tools: curl, python json,
# cmp against the files the stand-in vendor server and the routes wrote, tiffdump for the TIFF stages. The server
# is the stand-in test program, run natively or under Wine:
#   vendor_output_session.sh WORK_DIR [RUNNER...] scan_server_standin[.exe]
# Ends with "vendor output session: OK".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1; shift
rm -rf "$work"; mkdir -p "$work/output" "$work/profiles"
trap 'kill "$server" 2> /dev/null || true' EXIT

python=/usr/bin/python3
$python "$here/../../scripts/make-test-icc-profiles.py" "$work/profiles" > /dev/null
profile=$work/profiles/$(head -1 "$work/profiles/names.txt" | cut -d" " -f1).icc
# The program takes Windows paths under Wine: the folders are given as the drive Wine maps to "/".
winpath() { echo "Z:$(sed 's|/|\\|g' <<< "$1")"; }
case "$*" in
  *.exe*) output="$(winpath "$work/output")\\"; profile_arg=$(winpath "$profile"); sep='\' ;;
  *) output="$work/output/"; profile_arg=$profile; sep=/ ;;
esac

connections=7
"$@" --port=0 --strip=7000x40 --pictures=2 --diagnostics="$output" --profile="$profile_arg" --disk=twostep \
  --connections=$connections --ready-file="$work/port" < /dev/null > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/server.log"; echo "server did not start"; exit 1; }
port=$(tr -d '\r\n' < "$work/port")
base=http://127.0.0.1:$port
echo "server on port $port"

fail() { echo "FAILED: $*"; cat "$work/server.log"; exit 1; }

# 1. /save-disk as a report: python json reads it, and the file it names is the stand-in's, whole (the stand-in
# writes it in two steps).
curl -s --http1.0 "$base/save-disk?fmt=1&left=100&width=700" > "$work/report.json"
$python - "$work/report.json" "$output" "$work/output/save_fmt1_L100_W700.bmp" <<'PY' || fail "/save-disk report: $(cat "$work/report.json")"
import json, os, sys
report = json.load(open(sys.argv[1]))
assert report == {'saved': True, 'path': sys.argv[2] + 'save_fmt1_L100_W700.bmp',
                  'bytes': os.path.getsize(sys.argv[3]), 'fmt': 1, 'ext': 'bmp'}, report
assert report['bytes'] > 700 * 40 * 3, report
PY

# 2. /save-disk as a download: the bytes of the vendor's file, with its content type and path.
curl -s --http1.0 -D "$work/download.h" -o "$work/download.tif" "$base/save-disk?fmt=2&width=500&download=1"
cmp "$work/download.tif" "$work/output/save_fmt2_L0_W500.tif" || fail "/save-disk download differs"
tr -d '\r' < "$work/download.h" > "$work/download.headers"
grep -qx "Content-Type: image/tiff" "$work/download.headers" || fail "download type: $(cat "$work/download.headers")"
grep -qxF "X-Path: ${output}save_fmt2_L0_W500.tif" "$work/download.headers" || fail "X-Path: $(cat "$work/download.headers")"

# 3. /kodak-ref: the vendor's 8-bit planes with their geometry.
curl -s --http1.0 -D "$work/ref.h" -o "$work/ref.bin" "$base/kodak-ref?left=50&width=100"
tr -d '\r' < "$work/ref.h" > "$work/ref.headers"
for line in "HTTP/1.0 200 OK" "Content-Length: 12000" "X-Width: 100" "X-Height: 40" "X-Bpp: 24" "X-Format: planar8"; do
  grep -qxF "$line" "$work/ref.headers" || fail "/kodak-ref header $line: $(cat "$work/ref.headers")"
done

# 4. /save-mem8 of the same window and control word: its dump file holds the very planes /kodak-ref sent.
curl -s --http1.0 "$base/save-mem8?left=50&width=100" > "$work/mem8.json"
$python - "$work/mem8.json" "$output" <<'PY' || fail "/save-mem8 report: $(cat "$work/mem8.json")"
import json, sys
report = json.load(open(sys.argv[1]))
assert list(report) == ['test', 'left', 'width', 'ctrl', 'raw16_R_first4', 'raw16_bpp', 'mem8_hr', 'mem8_hdr',
                        'mem8_h', 'mem8_w', 'mem8_bpp', 'mem8_R_first4', 'mem8_G_first4', 'mem8_B_first4',
                        'mem8_saved', 'mem8_dataSize', 'done'], list(report)
assert report['ctrl'] == '0xCB0' and report['mem8_bpp'] == 24 and report['mem8_dataSize'] == 12000, report
assert report['mem8_saved'] == sys.argv[2] + 'mem8_L50_ctrlCB0.bin', report
PY
cmp "$work/ref.bin" "$work/output/mem8_L50_ctrlCB0.bin" || fail "/save-mem8 file differs from /kodak-ref"
$python - "$work/mem8.json" "$work/ref.bin" <<'PY' || fail "/save-mem8 first samples"
import json, sys
report = json.load(open(sys.argv[1]))
planes = open(sys.argv[2], 'rb').read()
plane = 100 * 40
for i, key in enumerate(['mem8_R_first4', 'mem8_G_first4', 'mem8_B_first4']):
    assert report[key] == list(planes[i * plane:i * plane + 4]), (key, report[key])
PY

# 5. /dump with a profile: six stage files; the .bin files are the stage sizes, the TIFFs read by tiffdump.
curl -s --http1.0 "$base/dump?left=500&width=300" > "$work/dump.json"
$python - "$work/dump.json" "$work/output" <<'PY' || fail "/dump report: $(cat "$work/dump.json")"
import json, os, sys
report = json.load(open(sys.argv[1]))
names = ['dump_L500_raw.bin', 'dump_L500_density.bin', 'dump_L500_density.tif', 'dump_L500_lab.bin',
         'dump_L500_srgb.bin', 'dump_L500_srgb.tif']
assert report == {'left': 500, 'width': 300, 'dimW': 300, 'dimH': 40, 'channels': 3, 'files': names}, report
for name in names:
    if name.endswith('.bin'):
        assert os.path.getsize(os.path.join(sys.argv[2], name)) == 300 * 40 * 3 * 2, name
PY
for stage in density srgb; do
  tiffdump "$work/output/dump_L500_$stage.tif" > "$work/$stage.dump" 2>&1 || fail "tiffdump $stage: $(cat "$work/$stage.dump")"
  grep -q "ImageWidth (256) SHORT (3) 1<300>\|ImageWidth (256) LONG (4) 1<300>" "$work/$stage.dump" \
    || fail "$stage width: $(cat "$work/$stage.dump")"
  grep -q "ImageLength (257) SHORT (3) 1<40>\|ImageLength (257) LONG (4) 1<40>" "$work/$stage.dump" \
    || fail "$stage height: $(cat "$work/$stage.dump")"
  grep -q "BitsPerSample (258) SHORT (3) 3<16 16 16>" "$work/$stage.dump" || fail "$stage bits: $(cat "$work/$stage.dump")"
done
# The density TIFF holds the density stage times 4 (the 14-bit values scaled to 16 bits).
$python - "$work/output/dump_L500_density.bin" "$work/output/dump_L500_density.tif" <<'PY' || fail "density TIFF samples"
import struct, sys
planes = struct.unpack('<%dH' % (300 * 40 * 3), open(sys.argv[1], 'rb').read())
tif = open(sys.argv[2], 'rb').read()
pixels = struct.unpack('<%dH' % (300 * 40 * 3), tif[8:8 + 300 * 40 * 3 * 2])
n = 300 * 40
for i in range(0, n, 97):
    for p in range(3):
        assert pixels[i * 3 + p] == min(planes[p * n + i] * 4, 65535), (i, p)
PY

# The sRGB TIFF holds the sRGB stage unscaled.
$python - "$work/output/dump_L500_srgb.bin" "$work/output/dump_L500_srgb.tif" <<'PY' || fail "sRGB TIFF samples"
import struct, sys
planes = struct.unpack('<%dH' % (300 * 40 * 3), open(sys.argv[1], 'rb').read())
tif = open(sys.argv[2], 'rb').read()
pixels = struct.unpack('<%dH' % (300 * 40 * 3), tif[8:8 + 300 * 40 * 3 * 2])
n = 300 * 40
assert any(planes[i] != planes[n + i] for i in range(n)), 'the sRGB planes are all alike'
for i in range(0, n, 89):
    for p in range(3):
        assert pixels[i * 3 + p] == planes[p * n + i], (i, p)
PY

# 6. A control word that is not hexadecimal after its "0x" ends the request without a reply.
[ -z "$(curl -s --http1.0 "$base/dump?ctrl=0xZZ" || true)" ] || fail "/dump with a bad control word answered"

# 7. Before a window past the end: 400.
[ "$(curl -s --http1.0 "$base/save-disk?left=7000")" = "left=7000 >= strip length 7000" ] || fail "/save-disk left"

wait "$server" || fail "server exit status"
trap - EXIT
grep -q "\[SERV\] Served .* bytes of .*save_fmt2_L0_W500.tif" "$work/server.log" || fail "download log line"
echo "vendor output session: OK"
