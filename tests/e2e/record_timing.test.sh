#!/usr/bin/env bash
# What a recording holds, judged frame by frame: a window showing its own frame number, with a
# flash and a 2 kHz tone into the speakers once a second, is recorded with system sound and the
# microphone beside a player at 10 ms latency, paused for a second and resumed. The saved file
# must show that window unshifted, its numbers never going back, the paused time absent, each
# tone within 3 frames of its flash, and the microphone heard throughout. A recording whose monitor goes away ends by itself, saves
# a playable file and says why on the bar.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/record_lib.sh"
PATTERN=${6:?usage: record_timing.test.sh glimmora paint_screens key_sink scroll_viewer fake_services rec_pattern}

export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES

# The services' first monitor, as scripts/services makes it; put back whatever happens, since the
# tests after this one share the display.
MONITOR_LINE=("*LEFT" 1920/508x1080/286+0+0 screen)
MONITOR_REMOVED=0
restore_monitor() {
  [ "$MONITOR_REMOVED" = 1 ] || return 0
  xrandr --setmonitor "${MONITOR_LINE[@]}" >/dev/null 2>&1 || true
  MONITOR_REMOVED=0
}
trap 'report_unreported_end $? "$BASH_COMMAND"; restore_monitor; cleanup' EXIT

SAVES="$WORK/saves"
start_recorder

# The numbered window fills the selection (300,200)-(701,501) that the program records as 400 × 300.
"$PATTERN" --at 300 200 > "$WORK/pattern.out" 2>&1 &
APP_PIDS+=($!)
wait_for 10 grep -q '^ready ' "$WORK/pattern.out" || fail "the pattern window did not show: $(cat "$WORK/pattern.out")"

# 1. Beside a player at 10 ms latency, as games and calls play: the server then hands out its
# sound in packets of 2.5 ms.
pacat --latency-msec=10 --format=s16le --rate=48000 --channels=2 /dev/zero >"$WORK/player.out" 2>&1 &
PLAYER=$!
APP_PIDS+=($PLAYER)
wait_for 10 bash -c "pactl list short sink-inputs | grep -q ." || fail "the 10 ms player did not start: $(cat "$WORK/player.out")"
record_pattern_and_check
file=$FILE
kill "$PLAYER" 2>/dev/null || true

# 2. The recorded monitor goes away while recording: the recording ends by itself, the file is
# saved and plays, and the bar grows to show why ("录制屏幕已断开").
click_at 496 21  # close the finished bar
wait_for 10 bar_gone || fail "the close button left the finished bar"
prepare
click_until 435 60 scratch_made
wait_for 15 recording || fail "the second recording did not start after the countdown"
hold_since "$(now)" 1.5
MONITOR_REMOVED=1
xrandr --delmonitor LEFT >/dev/null
wait_for 20 saved_is 2 || fail "losing the monitor saved no file (the save folder holds: $(ls "$SAVES"))"
wait_for 10 bar_height 136 || fail "the bar shows no error after its monitor went away"
import -window root "$WORK/disconnected.png"
restore_monitor
second=$(find "$SAVES" -name 'pavolkin-*.mp4' ! -path "$file")
[ -n "$second" ] || fail "the second recording left no file of its own"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$second")
[ "${frames:-0}" -ge 30 ] || fail "the file saved after the monitor went away holds ${frames:-no} frames"
errors=$(ffmpeg -nostdin -v error -i "$second" -f null - 2>&1) && [ -z "$errors" ] ||
  fail "the file saved after the monitor went away does not play cleanly: $errors"
echo "record_timing: ok"
