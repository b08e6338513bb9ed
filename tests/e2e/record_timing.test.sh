#!/usr/bin/env bash
# What a recording holds, judged frame by frame: a window showing its own frame number, with a
# flash and a 2 kHz tone into the speakers once a second, is recorded with system sound and the
# microphone, paused for a second and resumed. The saved file must show that window unshifted,
# its numbers never going back, the paused time absent, each tone within 3 frames of its flash,
# and the microphone heard throughout. A recording whose monitor goes away ends by itself, saves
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
trap 'restore_monitor; cleanup' EXIT

SAVES="$WORK/saves"
start_recorder

# The numbered window fills the selection (300,200)-(701,501) that the program records as 400 × 300.
"$PATTERN" --at 300 200 > "$WORK/pattern.out" 2>&1 &
APP_PIDS+=($!)
wait_for 10 grep -q '^ready ' "$WORK/pattern.out" || fail "the pattern window did not show: $(cat "$WORK/pattern.out")"

# Waits until SECONDS have passed since the instant T.
hold_since() {  # T SECONDS
  while [ "$(echo "$(now) - $1 < $2" | bc)" = 1 ]; do sleep 0.05; done
}
# Presses land mid-way between two flashes, so that no flash and its tone are cut apart by a
# start or a stop of the picture.
flashes() { grep -c '^flash ' "$WORK/pattern.out" || true; }
flashes_past() { [ "$(flashes)" -gt "$1" ]; }
between_flashes() {
  local n; n=$(flashes)
  wait_for 3 flashes_past "$n" || fail "the pattern window stopped flashing"
  sleep 0.45
}

# 1. Both sources on; about 3 s, a pause of about a second, about 2 s more, stop. Each press is
# bracketed by the time before it and the time its effect shows.
prepare
click_at 224 60  # "Microphone"
wait_for 5 toggle_on 166 || fail "the microphone toggle did not switch on"
click_until 435 60 scratch_made  # "Start recording"
wait_for 15 recording || fail "the recording did not start after the countdown"
t0=$(now)
hold_since "$t0" 3
between_flashes
t1a=$(now)
toggle_until 375 60 paused  # "Pause"
t1b=$(now)
hold_since "$t1b" 1
between_flashes
t2a=$(now)
toggle_until 375 60 recording  # "Resume"
t2b=$(now)
import -window root "$WORK/recording.png"
hold_since "$t2b" 2
between_flashes
click_at 468 60  # "Stop"
wait_for 30 saved_is 1 || fail "stop saved no file"
file=$(find "$SAVES" -name 'pavolkin-*.mp4')
wait_for 10 bash -c "[ \$(stat -c %s '$file') -gt 0 ] && ffprobe -v error '$file'" || fail "the saved file is not a playable MP4"
streams=$(ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels -of compact=p=0:nk=1 "$file")
[ "$(sed -n 1p <<<"$streams")" = "h264|400|300|30/1" ] || fail "the video stream is $(sed -n 1p <<<"$streams")"
[ "$(sed -n 2p <<<"$streams")" = "aac|48000|2|0/0" ] || fail "the sound stream is $(sed -n 2p <<<"$streams")"

ffmpeg -nostdin -v error -i "$file" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray "$WORK/frames.gray" ||
  fail "the video does not decode"
ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$file" > "$WORK/pts.txt" ||
  fail "the video's frame times cannot be read"
sound_start=$(ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 "$file")
ffmpeg -nostdin -v error -i "$file" -map 0:a:0 -ac 1 -f s16le "$WORK/sound.s16le" || fail "the sound does not decode"
pause_min=$(echo "$t2a - $t1b" | bc)
pause_max=$(echo "$t2b - $t1a" | bc)
"$PATTERN" check "$WORK/frames.gray" "$WORK/pts.txt" "$WORK/sound.s16le" "$sound_start" "$pause_min" "$pause_max" ||
  fail "the recording does not hold the pattern window's frames, its tones in time and the microphone"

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
