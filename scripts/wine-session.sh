#!/usr/bin/env bash
# A private Wine session for a test run: its own WINEPREFIX and HOME, an Xvfb display, and one primed, persistent
# wineserver so each test program starts in well under a second.
#
#   wine-session.sh start DIR   creates the session in DIR and prints the path of its environment file
#   wine-session.sh stop DIR    ends every process the session started (by PID) and removes DIR
#
# Source the environment file (or point NORVALE_WINE_ENV at it) and scripts/wine-run.sh uses the session.
set -euo pipefail
. "$(dirname "$0")/common.sh"

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || die "usage: wine-session.sh start|stop DIR"

# The first number from $1 on that no X server seems to hold: no socket file, no lock file, and no listening
# abstract socket of that name in this network namespace (a server whose files were removed still holds that one).
free_display() {
  local n
  for n in $(seq "$1" 299); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null && continue
    echo "$n"; return
  done
  die "no free X display"
}

start() {
  rm -rf "$dir"
  mkdir -p "$dir/prefix" "$dir/home"
  dir=$(cd "$dir" && pwd)
  # Sessions started at the same moment can pick the same free number: only the server that holds the display's
  # lock file owns it. A display whose server failed to start or lost that race is skipped: the next attempt looks
  # from the number after it (a server still running under removed files refuses the same number every time).
  local display pid attempt owned=0 first=90
  for attempt in 1 2 3 4 5 6 7 8; do
    display=$(free_display "$first")
    first=$((display + 1))
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp -noreset > "$dir/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$display" ] && break
      kill -0 "$pid" 2>/dev/null || break   # the server gave up (display taken): no use waiting
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$display" ] && kill -0 "$pid" 2>/dev/null &&
       [ "$(tr -d ' \n' < "/tmp/.X$display-lock" 2>/dev/null)" = "$pid" ]; then
      owned=1
      break
    fi
    echo "display :$display unusable (attempt $attempt), trying another" >> "$dir/xvfb-attempts.log"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ "$owned" = 1 ] || die "Xvfb did not start (see $dir/xvfb.log)"
  echo "$pid" > "$dir/xvfb.pid"

  # Wine maps Windows file names to Unix ones in the locale's character set: without a UTF-8 locale (CI shells
  # often have none) a name such as "é" cannot be made at all.
  cat > "$dir/env" <<ENV
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export WINEPREFIX=$dir/prefix
export HOME=$dir/home
export DISPLAY=:$display
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export NORVALE_WINE_ENV=$dir/env
ENV
  # Machines without sound hardware: a null ALSA device gives Wine's DirectSound an output that plays nowhere.
  printf 'pcm.!default {\n  type null\n}\nctl.!default {\n  type hw\n  card 0\n}\n' > "$dir/home/.asoundrc"
  # shellcheck disable=SC1091
  . "$dir/env"
  # Every Wine process is started with stdio on /dev/null: services that inherit a pipe of ctest would keep it
  # open forever, and ctest would wait for them.
  "$WINE" wineboot --init < /dev/null > "$dir/wineboot.log" 2>&1 || true
  "$WINESERVER" -w
  "$WINESERVER" -p < /dev/null > /dev/null 2>&1
  "$WINE" cmd /c exit < /dev/null > /dev/null 2>&1 || true
  # This prefix's server: other sessions on the machine (another test run, a chroot's) have servers of their own.
  # (No pipeline: under pipefail a server that does not match, or a reader cut short, would fail the start.)
  local server found=""
  for server in $(pgrep -f "/wineserver"); do
    if grep -qzxF "WINEPREFIX=$WINEPREFIX" "/proc/$server/environ" 2>/dev/null; then
      found=$server
      break
    fi
  done
  echo "$found" > "$dir/wineserver.pid"
  echo "$dir/env"
}

stop() {
  [ -d "$dir" ] || return 0
  if [ -f "$dir/env" ]; then
    # shellcheck disable=SC1091
    . "$dir/env"
    "$WINESERVER" -k 2>/dev/null || true   # ends this prefix's server and every Wine process of it
  fi
  local f pid
  for f in "$dir/wineserver.pid" "$dir/xvfb.pid"; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  sleep 0.2
  for f in "$dir/wineserver.pid" "$dir/xvfb.pid"; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) die "usage: wine-session.sh start|stop DIR" ;;
esac
