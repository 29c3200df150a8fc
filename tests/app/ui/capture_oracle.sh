#!/usr/bin/env bash
# Runs a capture-mode session of the Windows test program under Wine into a folder of this machine, then reads
# what it left with independent tools: ImageMagick for the PNG frames, jq for the two index files, ffprobe for
# the video.
#   capture_oracle.sh screen_grabber_win_test.exe
set -euo pipefail
exe=$1
. "$(cd "$(dirname "$0")/../../.." && pwd)/scripts/common.sh"

out=$(mktemp -d /tmp/norvale-capture.XXXXXX)
trap 'rm -rf "$out"' EXIT
NORVALE_CAPTURE_OUT="Z:${out//\//\\}" "$ROOT/scripts/wine-run.sh" "$exe" --gtest_filter='ScreenGrabberTest.ASession*' \
  < /dev/null
session=$(find "$out" -maxdepth 1 -type d -name 'session_*')
status=0
check() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'wrong %s:\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    status=1
  else
    printf '%s: %s\n' "$1" "$3"
  fi
}
check "session folder" 1 "$(grep -cE '/session_[0-9A-F]{13}$' <<< "$session")"
check "frames" "PNG 320x240,PNG 320x240,PNG 320x240" \
  "$(for f in "$session"/frame_*.png; do identify -format '%m %wx%h\n' "$f"; done | paste -sd,)"
check "frame names" 3 "$(find "$session" -name 'frame_*.png' | grep -cE '/frame_[0-9A-F]{13}\.png$')"
check "frame events" "log ff,save_done -,transition -" \
  "$(tr -d '\r' < "$session/frames.jsonl" | jq -r '"\(.event_type) \(.speed // "-")"' | sort | paste -sd,)"
check "listed frames exist" 3 "$(tr -d '\r' < "$session/frames.jsonl" | jq -r .filename | while read -r f; do
  [ -f "$session/$f" ] && echo "$f"; done | wc -l)"
check "sound events" "loop_start loop:WaitingForFilm loop_WaitingForFilm.wav,loop_stop loop:WaitingForFilm -,oneshot trigger:SaveDone trigger_SaveDone.wav" \
  "$(tr -d '\r' < "$session/cutlist.jsonl" | jq -r '"\(.type) \(.sound) \(.wav // "-")"' | paste -sd,)"
check "clips" "loop_WaitingForFilm.wav trigger_SaveDone.wav" "$(cd "$session" && ls -- *.wav | paste -sd' ')"
probe=$(ffprobe -v error -count_packets -show_entries \
  stream=codec_name,codec_type,r_frame_rate,sample_rate,channels,nb_frames,nb_read_packets -of compact \
  "$session/promo.avi")
printf '%s\n' "$probe"
check "video stream" 1 "$(grep -cE '^stream\|codec_name=png\|codec_type=video\|r_frame_rate=10/1\|nb_frames=([0-9]+)\|nb_read_packets=\1$' <<< "$probe")"
check "audio stream" 1 "$(grep -cE '^stream\|codec_name=pcm_u8\|codec_type=audio\|sample_rate=8000\|channels=1\|' <<< "$probe")"
check "streams" 2 "$(grep -c '^stream' <<< "$probe")"
[ "$status" = 0 ] && echo "capture oracle: OK"
exit "$status"
