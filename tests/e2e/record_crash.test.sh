#!/usr/bin/env bash
# A recording survives the program being killed: kill -9 some seconds into a recording, and the
# next start saves what was recorded into the save folder under the usual name, as an MP4 that
# ffprobe reads and ffmpeg decodes from its middle, lasting all but the last fragment (at most
# about 2 s lost); the completion toast says so, and the scratch folder is gone, so nothing is
# recovered twice. A second round records with the microphone on, from an input that hands out
# its sound in 2 s blocks (as record_blocks sets it): sound may then be written up to 3 s after
# its video, and the video waiting for it must not be what the kill takes.
# Two rounds, each with a restart: more than the usual watchdog's time on a busy machine.
E2E_WATCHDOG_SECONDS=${E2E_WATCHDOG_SECONDS:-400}
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/record_lib.sh"

export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES


SAVES="$WORK/saves"
RECORDINGS="$XDG_CACHE_HOME/pavolkin/recordings"
start_recorder

loaded() { local n; n=$(grep -c "js-evento-$1\$" "$(CRONO_LOG)" 2>/dev/null) || true; echo "${n:-0}"; }
both_loaded_more_than() { [ "$(loaded 0)" -gt "$1" ] && [ "$(loaded 1)" -gt "$2" ]; }

# One round: record for a while, kill the program outright, and have the next start save the
# recording. MICROPHONE is "on" to switch the bar's microphone on first. The program that saved
# it is left running, ready for the next round.
crash_round() {  # NAME MICROPHONE
  local name=$1 known
  known=$(find "$SAVES" -name 'pavolkin-*.mp4')
  prepare
  if [ "$2" = on ]; then
    click_at 224 60  # "Microphone"
    wait_for 5 toggle_on 166 || fail "$name: the microphone toggle did not switch on"
  fi
  click_until 435 60 scratch_made  # "Start recording"
  # The writer made the scratch before the first frame and the 3-2-1 countdown: the clock started
  # 3 s after it at the earliest, and before the bar shows it running.
  local made started killed recorded scratch
  made=$(now)
  local end=$((SECONDS + 15))
  until recording; do
    [ $SECONDS -lt $end ] || fail "$name: the recording did not start after the countdown"
  done
  started=$(now)
  while [ "$(echo "$(now) - $started < 4.6" | bc)" = 1 ]; do sleep 0.1; done
  kill -9 "$APP_PID"
  killed=$(now)
  wait_exit "$APP_PID" 10
  [ "$EXIT_CODE" = 137 ] || fail "$name: the program was not killed ($EXIT_CODE)"
  # The most the clock can have counted, which the file is held to.
  recorded=$(echo "$killed - $made - 3" | bc)
  echo "$name: the clock counted between $(echo "$killed - $started" | bc) and $recorded s"
  [ "$(find "$SAVES" -name 'pavolkin-*.mp4')" = "$known" ] || fail "$name: a file was saved before the restart"
  scratch=$(find "$RECORDINGS" -name capture.mp4)
  [ -n "$scratch" ] || fail "$name: the kill left no scratch file"
  echo "$name: the scratch holds $(stat -c %s "$scratch") bytes"

  # The next start saves it and says where.
  local loaded0 loaded1 file
  loaded0=$(loaded 0) loaded1=$(loaded 1)
  start_app --crono
  wait_for 60 saved_is $(($(grep -c . <<<"$known") + 1)) || fail "$name: the next start saved no file"
  file=$(find "$SAVES" -name 'pavolkin-*.mp4' | grep -vxF -e "$known" | sed -n 1p) || true
  [ -n "$file" ] || fail "$name: the saved file is not a new one"
  wait_for 10 grep -qF "recording recovered: $file" "$WORK/app.log" || fail "$name: the save of $file was not reported"
  toast_up() { window_visible '^Glimmora · 整理完成$'; }
  wait_for 20 toast_up || fail "$name: no toast told where the recording went"
  import -window root "$WORK/recovered-$name.png"
  [ -z "$(find "$RECORDINGS" -mindepth 1)" ] || fail "$name: the scratch or its folder stayed: $(find "$RECORDINGS" -mindepth 1)"

  ffprobe -v error "$file" || fail "$name: ffprobe cannot read the saved file"
  local streams duration frames middle after
  streams=$(ffprobe -v error -show_entries stream=codec_name,width,height -of compact=p=0:nk=1 "$file")
  [ "$(sed -n 1p <<<"$streams")" = "h264|400|300" ] || fail "$name: the video stream is $(sed -n 1p <<<"$streams")"
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  echo "$name: saved $duration s of $recorded s ($(ffprobe -v error -show_entries stream=codec_type,duration \
    -of compact=p=0:nk=1 "$file" | tr '\n' ' '))"
  echo "$duration >= $recorded - 2.5" | bc | grep -qx 1 || fail "$name: the file lasts $duration s of $recorded s recorded"
  # Every frame decodes, and so does what follows a seek to the middle.
  frames=$(ffmpeg -v error -nostdin -i "$file" -map 0:v -f framecrc - | grep -c '^0,')
  echo "$frames >= ($duration - 0.1) * 30" | bc | grep -qx 1 || fail "$name: $frames frames decode of a $duration s file"
  middle=$(echo "scale=3; $duration / 2" | bc)
  after=$(ffmpeg -v error -nostdin -ss "$middle" -i "$file" -map 0:v -f framecrc - | grep -c '^0,')
  echo "$after > 0 && $after <= $frames / 2 + 2" | bc | grep -qx 1 ||
    fail "$name: $after frames decode after a seek to $middle s of $frames"

  # Ready for another round: the new program's overlays are loaded.
  wait_for 30 app_ready || fail "$name: the program that saved the recording did not finish starting"
  wait_for 30 both_loaded_more_than "$loaded0" "$loaded1" || fail "$name: the overlay pages did not load after the restart"
}

crash_round no-microphone off

use_block_microphone
crash_round microphone-in-blocks on
echo "record_crash: ok"
