#!/usr/bin/env bash
# The scan server's "/pi/" routes under Wine with the stand-in imaging library really loaded in the process (the
# stand-in scan server program loads it as the COM bridge loads the vendor's): the binding, PIBegin's block in the
# library's journal, a call by name whose result is the address of the library's 64-byte pattern and the memory
# route showing those bytes (read through the system, an unreadable address answered "invalid"), and the negative
# correction of a strip window, its TIFF read back with tiffdump and tifffile and compared with the plain Python of
# the stand-in's arithmetic applied to the same window fetched raw.
#   pi_routes_check.sh ROOT WORK SCAN_SERVER_STANDIN_EXE FULL_DLL
set -uo pipefail
root=$1; work=$2; exe=$3; dll=$4
oracle="$root/tests/server/pi_standin_oracle.py"
server=
fail() { echo "pi routes check: FAIL: $*"; [ -z "$server" ] || kill "$server" 2>/dev/null; exit 1; }
trap '[ -z "$server" ] || kill "$server" 2>/dev/null' EXIT

rm -rf "$work"; mkdir -p "$work/library" "$work/out"
cp "$dll" "$work/library/PakonIMAu.dll"
windows() { printf 'Z:%s' "$1" | tr '/' '\\'; }

connections=11
"$root/scripts/wine-run.sh" "$exe" --port=0 --strip=900x40 --connections=$connections \
  --imaging-library="$(windows "$work/library/PakonIMAu.dll")" --diagnostics="$(windows "$work/out")\\" \
  --ready-file="$work/port" < /dev/null > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 300); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/server.log"; fail "server did not start"; }
base=http://127.0.0.1:$(tr -d '\r\n' < "$work/port")
get() { curl -s --http1.0 "$base$1"; }

status=$(get /pi/status)                                                                           # 1
jq -e '.resolved == true and .module == "0x10000000" and ([.exports[] | select(. == null)] | length) == 0' \
  <<< "$status" > /dev/null || fail "/pi/status: $status"
begin=$(get '/pi/begin?path=C%3A%5Cvendor%20folder&filmColor=8&resolution=2&filmFormat=1')          # 2
echo "/pi/begin: $begin"
jq -e '.path == "C:\\vendor folder" and .filmColor == 8 and .result == 0' <<< "$begin" > /dev/null || fail "begin"
journal() { tr -d '\r' < "$work/library/pi-journal.txt"; }
params=$(journal | sed -n 's/^PIBegin(path="C:\\vendor folder",0,0,params=\([0-9A-F]*\),0,0,0,0,0,0,0,0)$/\1/p')
[ "$(python3 "$oracle" params "$params")" = "128 8 2 1 zero" ] || fail "PIBegin block: $params"

opened=$(get '/pi/call?fn=PIFileOpenPlanar&p2=5&p1=7')                                             # 3
echo "/pi/call: $opened"
address=$(jq -r .hex <<< "$opened")
journal | grep '^PIFileOpenPlanar(5,7,' > /dev/null || fail "argument order: $(journal | tail -1)"
mem=$(get "/pi/mem?addr=$address&len=64")                                                          # 4
echo "/pi/mem: $(jq -c . <<< "$mem" | cut -c1-120)..."
expected=$(python3 -c 'b=[0xA5 ^ (i*7) & 0xFF for i in range(64)]
print("\n".join(" ".join("%02X" % v for v in b[r:r+16]) for r in range(0, 64, 16)))')
[ "$(jq -r .data <<< "$mem")" = "$expected" ] || fail "pattern bytes: $mem"
[ "$(get '/pi/mem?addr=0x1&len=16' | jq -r .data)" = invalid ] || fail "unreadable address"           # 5
[ "$(get '/pi/mem?addr=0x110000000&len=2' | jq -r .addr)" = 0x110000000 ] || fail "64-bit address"   # 6
many=$(curl -s --http1.0 -w ' %{http_code}' "$base/pi/call?fn=PIEnd&p1=1&p2=2&p3=3&p4=4&p5=5&p6=6&p7=7&p8=8&p1=9")
[ "$many" = '{"function":"PIEnd","error":"Too many args (9), max 8"} 400' ] || fail "nine arguments: $many"  # 7

curl -s --http1.0 -o "$work/raw.bin" "$base/raw-tile?left=100&width=50"                            # 8
corrected=$(get '/pi/colorcorrect?left=100&width=50')                                              # 9
echo "/pi/colorcorrect: $corrected"
jq -e '.result == 0 and .dimW == 50 and .dimH == 40 and .channels == 3
       and (.savedTif | endswith("\\pi_colcorrect_L100.tif"))' <<< "$corrected" > /dev/null || fail "colorcorrect"
tif="$work/out/pi_colcorrect_L100.tif"
tiffdump "$tif" | grep 'ImageWidth (256) SHORT (3) 1<50>\|ImageWidth (256) LONG (4) 1<50>' > /dev/null \
  || fail "tiffdump width"
python3 "$oracle" correct "$work/raw.bin" "$work/expected.bin" 50 40 3
/usr/bin/python3 - "$work/expected.bin" "$tif" "$corrected" <<'PY' || fail "TIFF samples differ from the oracle"
import json, struct, sys
import numpy, tifffile
planes = numpy.frombuffer(open(sys.argv[1], "rb").read(), dtype="<u2").reshape(3, 40, 50).astype(numpy.int64)
expected = numpy.minimum(planes * 4, 65535).transpose(1, 2, 0)
image = tifffile.imread(sys.argv[2])
reply = json.loads(sys.argv[3])
assert image.shape == (40, 50, 3), image.shape
assert (image == expected).all(), "pixels differ"
assert reply["post_R_first8"] == [int(v) for v in planes[0, 0, :8]], reply["post_R_first8"]
PY
journal | grep -x 'PIColorCorrectColNegPlanarScan(buf,50,40,0,3)' > /dev/null || fail "correction arguments"
get /pi/end > /dev/null                                                                            # 10
journal | tail -1 | grep -x 'PIEnd()' > /dev/null || fail "PIEnd not journalled"
get /info > /dev/null                                                                              # 11
wait "$server"; rc=$?; server=
[ "$rc" = 0 ] || fail "server exit $rc"
echo "journal:"; journal | sed 's/params=\([0-9A-F]\{16\}\)[0-9A-F]*/params=\1.../; s/^/  /'
echo "pi routes check: OK"
