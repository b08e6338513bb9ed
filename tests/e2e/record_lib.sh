# The recording tests' control-bar helpers; sourced after lib.sh, with SAVES set. Points inside
# the bar are given from its origin (prepare sets it). The bar's controls sit where the English
# texts put them.

saved() { find "$SAVES" -name 'pavolkin-*.mp4' | wc -l; }
saved_is() { [ "$(saved)" -eq "$1" ]; }
bar_id() { xdotool search --onlyvisible --name '^Glimmora · 录屏$' 2>/dev/null | sed -n 1p; }
bar_up() { [ -n "$(bar_id)" ]; }
bar_gone() { ! bar_up; }
# xwininfo given no window waits for the user to click one: ask only about a bar that is up.
bar_info() { local id; id=$(bar_id) && [ -n "$id" ] && xwininfo -id "$id"; }
bar_height() { bar_info | grep -q "Height: $1\$"; }
# The bar's dot: red while recording, amber while paused.
dot() { local p; p=$(pixel 15 60) && echo "$p"; }
recording() { local p; p=$(dot) && [ $((16#${p:1:2})) -gt 200 ] && [ $((16#${p:3:2})) -lt 120 ]; }
paused() { local p; p=$(dot) && [ $((16#${p:1:2})) -gt 200 ] && [ $((16#${p:3:2})) -gt 150 ] && [ $((16#${p:5:2})) -lt 100 ]; }
# A toggle's face just inside its left edge: white when off, a pale blue when on.
toggle_on() { local p; p=$(pixel "$1" 60) && [ "$p" != "#FFFFFF" ] && [ $((16#${p:5:2} - 16#${p:1:2})) -gt 8 ]; }
now() { date +%s.%N; }
# The engine has made its scratch file: start was taken.
scratch_made() { compgen -G "$XDG_CACHE_HOME/pavolkin/recordings/*/capture.mp4" >/dev/null; }

# The program on a painted desktop, saving into $SAVES, with its overlays loaded.
start_recorder() {
  mkdir -p "$SAVES"
  paint_desktop
  write_settings "{\"onboarded\":true,\"saveDirectory\":\"$SAVES\",\"captureFlow\":\"toolbar\",\"copyAfterCapture\":false}"
  start_app --crono
  wait_for 30 app_ready || fail "the program did not start"
  wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"
}

SHOWN=0
# The hot key, the selection (300,200)-(701,501), 401 × 301, which records 400 × 300, and "Record
# screen", the last item of the toolbox menu 10 px below it; the bar is then on the desktop.
prepare() {
  xdotool mousemove 1700 1000 key ctrl+shift+2
  capture_and_wait "$SHOWN"
  SHOWN=$((SHOWN + 1))
  xdotool mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 701 501 mouseup 1
  ORIGIN_X=0 ORIGIN_Y=0
  wait_for 10 blue 1000 536 || fail "the overlay toolbar did not show below the selection"
  menu_up() { [ "$(pixel 760 487)" = "#FFFFFF" ]; }
  toggle_until 820 537 menu_up
  click_until 800 487 bar_up  # "Record screen"
  wait_for 10 overlays_parked || fail "the overlays stayed with the bar"
  wait_for 10 origin_of '^Glimmora · 录屏$' || fail "the bar did not come onto the desktop"
}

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
# The recording's file is left in FILE.
record_pattern_and_check() {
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
  FILE=$file
}

# A microphone that hands out its sound in 2 s blocks, as network, Bluetooth and some USB inputs
# do (the server's own sine source does so), as the default input until the test ends: the
# services' microphone is put back whatever happens, since the tests after this one share the
# sound server.
SINE_MODULE=
restore_source() {
  [ -n "$SINE_MODULE" ] || return 0
  pactl set-default-source mic >/dev/null 2>&1 || true
  pactl unload-module "$SINE_MODULE" >/dev/null 2>&1 || true
  SINE_MODULE=
}
use_block_microphone() {
  trap 'report_unreported_end $? "$BASH_COMMAND"; restore_source; cleanup' EXIT
  SINE_MODULE=$(pactl load-module module-sine-source source_name=blocks frequency=440) ||
    fail "the sine source could not be loaded"
  pactl set-default-source blocks || fail "the sine source could not be made the default input"
}
