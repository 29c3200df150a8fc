#!/usr/bin/env bash
# The colour service as the operator's machine runs it: the program started with "--color-service" under Wine, with
# the stand-in imaging library installed in the vendor's COM server folder. First the start-up's exit codes (no
# folder, no library, no export, PIBegin refused, the port taken, a port out of range), each with the last line of
# "color_service.txt"; then a serving process kept in the background by its PID: /health, /status, a correction and
# a scene balance checked against the plain Python of the stand-in's arithmetic, the roll routes, the replies to bad
# requests, and the library's journal (PIBegin's block, argument order); then the partial library; then the process
# is ended by its PID. Everything installed is taken away again at the end.
#   color_service_check.sh ROOT WORK PAKONSCAN_EXE FULL_DLL PARTIAL_DLL NONE_DLL
set -uo pipefail
root=$1; work=$2; exe=$3; fullDll=$4; partialDll=$5; noneDll=$6
oracle="$root/tests/server/pi_standin_oracle.py"
. "$root/scripts/common.sh"

server=
fail() {
  echo "color service check: FAIL: $*"
  [ -n "$server" ] && kill "$server" 2>/dev/null
  exit 1
}

own=
if [ -z "${NORVALE_WINE_ENV:-}" ] || [ ! -f "$NORVALE_WINE_ENV" ]; then
  own=$(mktemp -d /tmp/norvale-wine.XXXXXX)
  "$root/scripts/wine-session.sh" start "$own" > /dev/null || fail "no Wine session"
  NORVALE_WINE_ENV=$own/env
fi
# shellcheck disable=SC1090
. "$NORVALE_WINE_ENV"

folder="$WINEPREFIX/drive_c/Program Files/Pakon/F-X35 COM SERVER"
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$WINEPREFIX/drive_c/Program Files/Pakon" "$work"
  [ -z "$own" ] || "$root/scripts/wine-session.sh" stop "$own"
}
trap cleanup EXIT
rm -rf "$work" "$WINEPREFIX/drive_c/Program Files/Pakon"; mkdir -p "$work"

freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
logFile() { find -L "$WINEPREFIX/drive_c" "$HOME" -name color_service.txt -newer "$work/stamp" 2>/dev/null | head -1; }
# The log's lines without their time stamps.
logText() { local f; f=$(logFile); [ -n "$f" ] && sed 's/^[0-9A-F]* //' "$f" | tr -d '\r'; }
install() {  # variant DLL, control file text
  rm -rf "$folder"; mkdir -p "$folder"
  cp "$1" "$folder/PakonIMAu.dll"
  printf '%s' "${2:-}" > "$folder/pi-control.txt"
}

# --- Exit codes ----------------------------------------------------------------------------------------------------
startOnce() {  # expected code, expected last line, args...
  local expected=$1 last=$2; shift 2
  touch "$work/stamp"; sleep 1
  "$WINE" "$exe" --color-service "$@" < /dev/null > "$work/run.out" 2>&1
  local rc=$?
  local got; got=$(logText | tail -1)
  [ "$rc" = "$expected" ] || fail "exit code $rc instead of $expected ($*): $(logText | tail -5)"
  [ "$got" = "$last" ] || fail "last line '$got' instead of '$last'"
  printf '  exit %s  %-34s %s\n' "$rc" "$*" "$got"
}
echo "exit codes:"
rm -rf "$WINEPREFIX/drive_c/Program Files/Pakon"
startOnce 1 '[COLOR] COM server dir not found: C:\Program Files\Pakon\F-X35 COM SERVER' --port=1
mkdir -p "$folder"
startOnce 1 '[COLOR] PakonIMAu.dll not found: C:\Program Files\Pakon\F-X35 COM SERVER\PakonIMAu.dll'
install "$noneDll"
startOnce 2 '[COLOR] Failed to resolve PI* exports'
logText | grep -x '\[PI\] Resolved 0/19 exports' > /dev/null || fail "no 0/19 line"
install "$fullDll" $'PIBegin=-5\n'
startOnce 3 '[COLOR] PIBegin failed: -5'
install "$fullDll"
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("0.0.0.0",0)); s.listen(1); print(s.getsockname()[1], flush=True); time.sleep(60)' > "$work/taken" &
holder=$!
for _ in $(seq 1 50); do [ -s "$work/taken" ] && break; sleep 0.1; done
startOnce 0 '[PI] PIEnd returned 0' "--port=$(cat "$work/taken")"
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
logText | grep '^\[COLOR\] Failed to start listener: ' > /dev/null || fail "no listener failure line"
startOnce 0 '[PI] PIEnd returned 0' --port=70000
logText | grep -x '\[COLOR\] Failed to start listener: port 70000 is outside 0-65535' > /dev/null || fail "port 70000"

# --- A serving process ---------------------------------------------------------------------------------------------
serve() {  # variant DLL
  install "$1"
  port=$(freePort)
  touch "$work/stamp"; sleep 1
  "$WINE" "$exe" --color-service "--port=$port" < /dev/null > "$work/serve.out" 2>&1 &
  server=$!
  for _ in $(seq 1 200); do
    logText 2>/dev/null | grep -x "\[COLOR\] Listening on :$port" > /dev/null && return 0
    kill -0 "$server" 2>/dev/null || fail "the service ended: $(logText | tail -3)"
    sleep 0.1
  done
  fail "the service did not listen on $port"
}
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  kill -0 "$server" 2>/dev/null && fail "process $server still runs"
  server=
}
url() { echo "http://127.0.0.1:$port$1"; }

serve "$fullDll"
echo "service PID $server on port $port"
logText | sed -n '1,6p' | sed 's/^/  log: /'
[ "$(logText | sed -n 4p)" = "Port:  $port" ] || fail "banner port"

[ "$(curl -s --http1.0 "$(url /health)")" = ok ] || fail "/health"
status=$(curl -s --http1.0 "$(url /status)")
echo "/status: $status"
jq -e '.piReady == true and .exports.resolved == true and .exports.beginCalled == true
       and (.exports.exports | length) == 19 and ([.exports.exports[] | select(. == null)] | length) == 0
       and .exports.module == "0x10000000"' <<< "$status" > /dev/null || fail "/status"
[ "$(curl -s --http1.0 -X POST "$(url /status)")" = "$status" ] || fail "POST /status differs"

# One correction against the Python of the stand-in's arithmetic.
python3 "$oracle" planes "$work/body.bin" 37 11 3 5
python3 "$oracle" correct "$work/body.bin" "$work/expected.bin" 37 11 3
curl -s --http1.0 -D "$work/correct.head" --data-binary "@$work/body.bin" -o "$work/corrected.bin" \
  "$(url '/correct?width=37&height=11')"
grep -q 'Content-Type: application/octet-stream' "$work/correct.head" || fail "/correct content type"
cmp "$work/corrected.bin" "$work/expected.bin" || fail "/correct differs from the oracle"
echo "/correct 37x11x3: $(stat -c %s "$work/corrected.bin") bytes, identical to the oracle"

python3 "$oracle" planes "$work/scene.bin" 128 128 3 9
python3 "$oracle" balance "$work/scene.bin" "$work/balanced.expected" 4 2
curl -s --http1.0 --data-binary "@$work/scene.bin" -o "$work/balanced.bin" "$(url '/ansel/balance?rollId=4&sceneId=2')"
cmp "$work/balanced.bin" "$work/balanced.expected" || fail "/ansel/balance differs from the oracle"

reply() { curl -s --http1.0 -o "$work/reply" -w '%{http_code} ' "$@"; cat "$work/reply"; echo; }
check() {  # expected "code body", curl args...
  local expected=$1; shift
  local got; got=$(reply "$@")
  [ "$got" = "$expected" ] || fail "$* answered '$got' instead of '$expected'"
  echo "  $* -> $got"
}
echo "replies:"
check '200 {"result":0}' "$(url '/ansel/start-roll?rollId=3&pathId=2')"
check '200 {"result":0}' "$(url '/ansel/add-scene?rollId=3&rollId=4&sceneId=7')"
check '200 {"result":0}' "$(url '/ansel/analyze?rollId=3')"
check '200 {"result":0}' "$(url '/ansel/end-roll?rollId=3')"
check '400 Expected 12 bytes, got Content-Length: 10' --data-binary 0123456789 "$(url '/correct?width=2&height=1')"
check '400 width and height required' "$(url '/correct?width=0&height=3')"
check '400 channels must be 1 or more' --data-binary 01 "$(url '/correct?width=1&height=1&channels=0')"
check '400 Body required (planar data)' -X POST "$(url /ansel/balance)"
check '404 Endpoints: /health, /status, /correct, /ansel/*' "$(url /Health)"
exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'GET\r\n\r\n' >&3
bad=$(tr -d '\r' <&3 | tail -1); exec 3>&-
[ "$bad" = "Bad request" ] || fail "request line without a blank: $bad"

journal=$(tr -d '\r' < "$folder/pi-journal.txt")
echo "journal:"; sed 's/params=\([0-9A-F]\{16\}\)[0-9A-F]*/params=\1.../; s/^/  /' <<< "$journal"
params=$(sed -n 's/^PIBegin(path="C:\\Program Files\\Pakon\\F-X35 COM SERVER",0,0,params=\([0-9A-F]*\),0,0,0,0,0,0,0,0)$/\1/p' \
  <<< "$journal")
[ "$(python3 "$oracle" params "$params")" = "128 1 2 1 zero" ] || fail "PIBegin block: $params"
grep -qx 'PIColorCorrectColNegPlanarScan(buf,37,11,0,3)' <<< "$journal" || fail "correction arguments"
grep -qx 'PIAnselColorSceneBalancePlanar(4,2,buf)' <<< "$journal" || fail "balance arguments"
grep -qx 'PIAnselAddScene(3,7,0)' <<< "$journal" || fail "add-scene arguments"
grep -qx 'PIAnselEndRoll(3,0)' <<< "$journal" || fail "end-roll arguments"
logText | grep -x '\[COLOR\] POST /correct?width=37&height=11 (body=2442)' > /dev/null || fail "request log line"

# One client trickling a body and one sending only carriage returns are dropped within the bound, while a third
# client's corrections are answered every second.
held=$(python3 "$root/tests/probe/slow_clients.py" "$port" --trickle-body \
  'POST /correct?width=2&height=1 HTTP/1.0\r\nContent-Length: 12\r\n\r\n012345678901') || fail "slow clients: $held"
echo "slow clients: $(jq -c '{answers: (.waits | length), longest: (.waits | max), flooded}' <<< "$held")"
jq -e '(.refused | length) == 0 and (.waits | length) >= 8 and (.waits | max) < 12 and .flooded < 67108864' \
  <<< "$held" > /dev/null || fail "slow clients held the others: $held"
logText | grep '^\[COLOR\] Error: .*too slow a client' > /dev/null \
  || fail "no drop line for the trickled body; the service's lines since the slow clients came:
$(logText | sed -n '/POST \/correct?width=37/,$p' | grep '^\[COLOR\]' | grep -v 'width=2&height=1 (body=12)$')"
stop
echo "service ended by PID"

serve "$partialDll"
status=$(curl -s --http1.0 "$(url /status)")
jq -e '([.exports.exports[] | select(. != null)] | length) == 5' <<< "$status" > /dev/null || fail "partial /status"
check '500 {"result":-999}' "$(url '/ansel/add-scene?rollId=1')"
logText | grep -x '\[PI\] Resolved 5/19 exports' > /dev/null || fail "no 5/19 line"
logText | grep -x '\[PI\]   PIAnselAddScene = NOT FOUND' > /dev/null || fail "no NOT FOUND line"
stop

echo "color service check: OK"
