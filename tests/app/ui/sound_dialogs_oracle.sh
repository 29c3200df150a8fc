#!/usr/bin/env bash
# The sound feedback, the dialogs and the credits as an operator meets them, under Wine in the test session:
# start-up log lines with and without DirectSound, keys typed and buttons clicked with xdotool, screenshots taken
# with ImageMagick (kept in OUTDIR), the QR code read back by zbarimg from the screenshot and the stored preference
# by reg.exe.
#   sound_dialogs_oracle.sh sound_dialogs_probe.exe OUTDIR
set -uo pipefail
probe=$1; out=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/scripts/common.sh"
[ -n "${NORVALE_WINE_ENV:-}" ] && [ -f "$NORVALE_WINE_ENV" ] || die "needs a Wine session (scripts/wine-session.sh)"
# shellcheck disable=SC1090
. "$NORVALE_WINE_ENV"
mkdir -p "$out"
fail=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
has_line() { tr -d '\r' < "$1" | grep -xF -- "$2" > /dev/null; }
run_probe() {  # log, args... (in the background; sets pid)
  local log=$1; shift
  "$WINE" "$probe" "$@" < /dev/null > "$log" 2> "$log.err" &
  pid=$!
}
window_of() {  # title regex: waits up to 20 s for the window to be shown and prints its id
  local id
  for _ in $(seq 1 200); do
    id=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
finish() {  # waits up to 20 s for the probe to end
  for _ in $(seq 1 200); do kill -0 "$pid" 2> /dev/null || { wait "$pid"; return; }; sleep 0.1; done
  kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; echo "FAILED: probe did not end"; fail=1
}
wait_line() {  # log, line: waits up to 20 s for the probe to print the line
  for _ in $(seq 1 200); do has_line "$1" "$2" && return 0; sleep 0.1; done
  echo "FAILED: the probe never printed \"$2\""; fail=1; return 1
}
type_into() {  # window title regex, probe log, text: once the editor takes keys, focuses it, types the text and Enter
  local id
  id=$(window_of "$1") || return
  wait_line "$2" "editor open" || return
  timeout 20 xdotool windowfocus --sync "$id" 2> /dev/null
  # Characters outside the keyboard map are typed by remapping a spare key for each; Wine must see each new map
  # before the key, so the keys go slowly.
  xdotool type --delay 150 "$3"
  xdotool key Return
}
shot() {  # window id, file: the window's area of the screen
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root "$out/screen.png"
  convert "$out/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
  rm -f "$out/screen.png"
}

# 1. Start-up of the sound feedback with DirectSound, then with dsound.dll disabled.
"$WINE" "$probe" --sound < /dev/null > "$out/sound.log" 2> /dev/null
check "DirectSound initialised" has_line "$out/sound.log" "[AUDIO] DirectSound initialized OK"
check "every buffer created" has_line "$out/sound.log" "[AUDIO] Buffers: 12 states, 22 triggers, 19 chords"
check "unmute sound from the resource" \
  has_line "$out/sound.log" "[AUDIO] Loaded perfectly8.wav from resource for unmute sound (-10 dB)"
check "sound shut down" has_line "$out/sound.log" "[AUDIO] Shutdown complete"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;dsound=" "$WINE" "$probe" --sound < /dev/null > "$out/silent.log" 2> /dev/null
status=$?
check "without dsound.dll: the program runs on" test "$status" = 0
check "without dsound.dll: one line says so" \
  test "$(tr -d '\r' < "$out/silent.log")" = "[AUDIO] dsound.dll not available — audio disabled"

# 2. The driver help dialog: screenshot, QR code read from it, closed with the OK button.
run_probe "$out/help.log" --help-dialog
if id=$(window_of "Driver Setup"); then
  # Shown is not yet drawn: the screen is read until the code on it reads, 20 s at most.
  for _ in $(seq 1 80); do
    shot "$id" "$out/driver-help-dialog.png"
    decoded=$(zbarimg --quiet --raw "$out/driver-help-dialog.png" 2> /dev/null) && [ -n "$decoded" ] && break
    sleep 0.25
  done
  check "QR code on screen reads the upper-cased address" \
    test "$decoded" = "SETUP.NORVALE.EXAMPLE/DRIVER-HELP/WINDOWS-XP/X86/NO-DEVICE/NONE?ID=IRHAB1"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + 216)) $((Y + 329)) click 1  # the middle of "OK"
else
  echo "FAILED: no driver help dialog"; fail=1
fi
finish
check "help dialog closed by OK: owner enabled and focused" has_line "$out/help.log" "owner enabled=1 focused=1"

# 3. The output path typed and entered; the stored preference read back by reg.exe.
"$WINE" reg delete 'HKCU\Software\Norvale' /v OutputDirectory /f < /dev/null > /dev/null 2>&1
run_probe "$out/output.log" --output-path
type_into "^Output Path$" "$out/output.log" 'D:\scans'
finish
check "output path stored with a backslash" has_line "$out/output.log" 'stored: D:\scans\'
check "output path shown without" has_line "$out/output.log" 'field: D:\scans'
check "owner back after the output path" has_line "$out/output.log" "owner enabled=1 focused=1"
"$WINE" reg query 'HKCU\Software\Norvale' /v OutputDirectory < /dev/null > "$out/reg.txt" 2> /dev/null
check "reg.exe reads OutputDirectory D:\\scans\\" grep -qE 'OutputDirectory +REG_SZ +D:\\scans\\' "$out/reg.txt"

# 4. A note typed with characters beyond the single-byte range keeps them all. xdotool types such characters by
# remapping a spare key for each, which Wine's keyboard can read late on a loaded machine: up to three tries.
for attempt in 1 2 3; do
  run_probe "$out/notes.log" --notes
  type_into "^Notes$" "$out/notes.log" 'Portra 400 été ☃ 日本'
  finish
  has_line "$out/notes.log" "note: Portra 400 été ☃ 日本" && break
  echo "note typed on try $attempt: $(grep '^note: ' "$out/notes.log")"
done
check "the whole note is kept" has_line "$out/notes.log" "note: Portra 400 été ☃ 日本"

# 5. The credits: screenshot after the fade-in (not black), closed by a key; then closed by mouse travel.
run_probe "$out/credits.log" --credits
if id=$(window_of "^Credits$"); then
  # Until the fade-in has brought the picture up, 30 s at most.
  for _ in $(seq 1 60); do
    shot "$id" "$out/credits.png"
    mean=$(convert "$out/credits.png" -format '%[fx:mean]' info:)
    awk "BEGIN { exit !($mean > 0.02) }" && break
    sleep 0.5
  done
  check "credits drawn (mean brightness $mean)" awk "BEGIN { exit !($mean > 0.02) }"
  xdotool windowfocus "$id" 2> /dev/null
  xdotool key space
fi
finish
check "credits closed by a key, sound feedback back on" \
  has_line "$out/credits.log" "credits closed, running=0 muted=0"
run_probe "$out/credits-mouse.log" --credits
if id=$(window_of "^Credits$"); then
  # The travel counts only after the first 30 frames, and starts again every 15: the mouse travels again until the
  # credits have closed, 30 s at most.
  eval "$(xdotool getwindowgeometry --shell "$id")"
  for _ in $(seq 1 60); do
    kill -0 "$pid" 2> /dev/null || break
    for i in 1 2 3 4; do xdotool mousemove $((X + 50 + (i % 2) * 300)) $((Y + 100)); sleep 0.05; done
    sleep 0.3
  done
fi
finish
check "credits closed by mouse travel" has_line "$out/credits-mouse.log" "credits closed, running=0 muted=0"

[ "$fail" = 0 ] && echo "sound and dialogs oracle: OK"
exit "$fail"
