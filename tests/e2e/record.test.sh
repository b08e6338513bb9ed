#!/usr/bin/env bash
# Recording a region with sound, as a new user does: the hot key, a selection, "Record screen" in
# the toolbox; the control bar stands centred below the region; with the microphone switched on,
# start counts down and records, pause holds the clock, stop writes an MP4 (H.264 at 30 frames a
# second at the region's even size, AAC stereo at 48 kHz) into the save folder, as long as the time
# recorded. Cancel keeps nothing and closes the bar; quitting while recording saves first.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/record_lib.sh"

# The page's texts, and so where its controls sit, follow the language.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES

SAVES="$WORK/saves"
start_recorder

# The bar stands centred 12 px below the region, 520 wide and HEIGHT high (136 while it shows an
# error).
prepare_bar() {  # [HEIGHT]
  local height=${1:-88}
  prepare
  [ "$ORIGIN_X,$ORIGIN_Y" = "240,512" ] || fail "the bar stands at $ORIGIN_X,$ORIGIN_Y, not centred below the region"
  wait_for 10 bar_height "$height" || fail "the bar is not 520 × $height: $(bar_info | grep -E 'Width|Height' | tr -s ' \n' ' ')"
}
# "Start recording" is pressed until the engine has made its scratch file (a press during the
# countdown would hit "Cancel" in its place), then 3-2-1 runs.
start_recording() {
  click_until 435 60 scratch_made
  wait_for 15 recording || fail "the recording did not start after the countdown"
}

# 1. Microphone on, start, about 3 s, pause 1 s, resume, about 1 s, stop.
prepare_bar
import -window root "$WORK/bar.png"
click_at 224 60  # "Microphone"
wait_for 5 toggle_on 166 || fail "the microphone toggle did not switch on"
# Each moment is bracketed: a press happens after the time taken before it, and what it leads to
# is seen by the time taken after; the file must last what the brackets allow (0.2 s of slack
# either side), which the paused second would overrun.
click_until 435 60 scratch_made
end=$((SECONDS + 15))
until recording; do
  [ $SECONDS -lt $end ] || fail "the recording did not start after the countdown"
  t0a=$(now)  # not yet recording here
done
t0b=$(now)
while [ "$(echo "$(now) - $t0b < 3" | bc)" = 1 ]; do sleep 0.1; done
t1a=$(now)
toggle_until 375 60 paused  # "Pause"
t1b=$(now)
import -window root "$WORK/paused.png"
while [ "$(echo "$(now) - $t1b < 1" | bc)" = 1 ]; do sleep 0.1; done
t2a=$(now)
toggle_until 375 60 recording  # "Resume"
t2b=$(now)
while [ "$(echo "$(now) - $t2b < 1" | bc)" = 1 ]; do sleep 0.1; done
t3a=$(now)
click_at 468 60  # "Stop"
wait_for 30 saved_is 1 || fail "stop saved no file"
t3b=$(now)
file=$(find "$SAVES" -name 'pavolkin-*.mp4')
wait_for 10 bash -c "[ \$(stat -c %s '$file') -gt 0 ] && ffprobe -v error '$file'" || fail "the saved file is not a playable MP4"
streams=$(ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels -of compact=p=0:nk=1 "$file")
[ "$(sed -n 1p <<<"$streams")" = "h264|400|300|30/1" ] || fail "the video stream is $(sed -n 1p <<<"$streams")"
[ "$(sed -n 2p <<<"$streams")" = "aac|48000|2|0/0" ] || fail "the sound stream is $(sed -n 2p <<<"$streams")"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
least=$(echo "($t1a - $t0b) + ($t3a - $t2b)" | bc)
most=$(echo "($t1b - $t0a) + ($t3b - $t2a)" | bc)
echo "recorded $duration s; the clicks allow $least to $most s"
echo "$duration >= $least - 0.2 && $duration <= $most + 0.2" | bc | grep -qx 1 ||
  fail "the file lasts $duration s, the recording between $least and $most s (the pause must not count)"
import -window root "$WORK/saved.png"

# 2. Cancel while recording: nothing saved, the bar goes.
click_at 496 21  # close the finished bar
wait_for 10 bar_gone || fail "the close button left the finished bar"
prepare_bar
start_recording
click_at 496 21  # "Cancel recording"
wait_for 20 bar_gone || fail "cancel left the bar on screen"
[ "$(saved)" -eq 1 ] || fail "cancel saved a file"

# 3. A save that fails keeps the recording for "Save as…", also after the bar was closed: the
# save folder is a file for a moment.
prepare_bar
start_recording
mv "$SAVES" "$SAVES.kept"
touch "$SAVES"
click_at 468 60  # "Stop"
wait_for 30 bar_height 136 || fail "the failed save showed no error"
import -window root "$WORK/save-failed.png"
rm "$SAVES"
mv "$SAVES.kept" "$SAVES"
click_at 496 21  # "Close"
wait_for 10 bar_gone || fail "the close button left the bar with the kept recording"
prepare_bar 136
dialog_up() { xdotool search --onlyvisible --name "Guardar como" >/dev/null 2>&1; }
click_until 314 60 dialog_up  # "Save as…"
wait_for 10 bash -c '[ "$(xdotool getwindowfocus)" = "$(xdotool search --onlyvisible --name "Guardar como" | sed -n 1p)" ]' ||
  fail "the save dialog did not get the focus"
xdotool key ctrl+a
# Typed from the save folder the dialog opens in. A path typed from / would have the dialog's
# name completion list the shared /tmp, and GTK 3 loses the names it has cached for an entry
# that leaves a listed folder (another run's files come and go there): the sanitized run's leak
# check would report that at the end.
xdotool type --delay 20 "../kept.mp4"
xdotool key Return
wait_for 30 test -s "$WORK/kept.mp4" || fail "Save as wrote nothing"
ffprobe -v error "$WORK/kept.mp4" || fail "the file saved with Save as is no playable MP4"
[ -z "$(find "$XDG_CACHE_HOME/pavolkin/recordings" -name capture.mp4)" ] || fail "the kept recording stayed after Save as"
wait_for 10 bar_height 88 || fail "the bar kept the error's height after Save as: $(bar_info | grep Height)"
import -window root "$WORK/saved-as.png"
click_at 496 21  # "Close"
wait_for 10 bar_gone || fail "the close button left the saved bar"

# 4. A launch on the same data from a shell without the session's runtime folder (su, ssh) meets
# this instance through the data root's guard: it hands its arguments over and ends, and the
# recording under way goes on untouched. Then "Quit" in the notification-area menu while
# recording saves first, the whole recording, and the program ends.
prepare_bar
start_recording
t0=$(now)
rc=0; timeout 60 env -u XDG_RUNTIME_DIR "$APP" --capture >>"$WORK/app.log" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "a launch without the runtime folder ended with $rc while recording"
scratch_made || fail "the recording's scratch went when another launch came"
recording || fail "the recording stopped when another launch came"
wait_for 20 tray_item_name || fail "no notification-area item on the bus"
gdbus call --session --dest "$(tray_item_name)" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.ContextMenu 1000 1070 >/dev/null || fail "the item did not take the click"
ORIGIN_X=0 ORIGIN_Y=0
quitting() { ! kill -0 "$APP_PID" 2>/dev/null || [ "$(saved)" -eq 2 ]; }
t1=$(now)
click_until 910 1041 quitting  # "Quit", the menu's last item
wait_exit "$APP_PID" 30
[ "$EXIT_CODE" = 0 ] || fail "the program ended with $EXIT_CODE after saving"
[ "$(saved)" -eq 2 ] || fail "quitting while recording saved no file"
file=$(ls -t "$SAVES"/pavolkin-*.mp4 | sed -n 1p)
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
echo "$duration >= $t1 - $t0 - 0.5" | bc | grep -qx 1 ||
  fail "the recording quit after $(echo "$t1 - $t0" | bc) s of it lasts $duration s"
echo "record: ok"
