#!/usr/bin/env bash
# A recording survives the program being killed: kill -9 some seconds into a recording, and the
# next start saves what was recorded into the save folder under the usual name, as an MP4 that
# ffprobe reads and ffmpeg decodes from its middle, lasting all but the last fragment (at most
# about 2 s lost); the completion toast says so, and the scratch folder is gone, so nothing is
# recovered twice.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/record_lib.sh"

export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES

SAVES="$WORK/saves"
RECORDINGS="$XDG_CACHE_HOME/pavolkin/recordings"
start_recorder

# 1. Record for a while, then kill the program outright.
prepare
click_until 435 60 scratch_made  # "Start recording"
# The writer made the scratch before the first frame and the 3-2-1 countdown: the clock started
# 3 s after it at the earliest, and before the bar shows it running.
made=$(now)
end=$((SECONDS + 15))
until recording; do
  [ $SECONDS -lt $end ] || fail "the recording did not start after the countdown"
done
started=$(now)
while [ "$(echo "$(now) - $started < 4.6" | bc)" = 1 ]; do sleep 0.1; done
kill -9 "$APP_PID"
killed=$(now)
wait_exit "$APP_PID" 10
[ "$EXIT_CODE" = 137 ] || fail "the program was not killed ($EXIT_CODE)"
# The most the clock can have counted, which the file is held to.
recorded=$(echo "$killed - $made - 3" | bc)
echo "the clock counted between $(echo "$killed - $started" | bc) and $recorded s"
[ "$(saved)" -eq 0 ] || fail "a file was saved before the restart"
scratch=$(find "$RECORDINGS" -name capture.mp4)
[ -n "$scratch" ] || fail "the kill left no scratch file"
echo "the scratch holds $(stat -c %s "$scratch") bytes"

# 2. The next start saves it and says where.
start_app --crono
wait_for 60 saved_is 1 || fail "the next start saved no file"
file=$(find "$SAVES" -name 'pavolkin-*.mp4')
wait_for 10 grep -qF "recording recovered: $file" "$WORK/app.log" || fail "the save of $file was not reported"
toast_up() { window_visible '^Glimmora · 整理完成$'; }
wait_for 20 toast_up || fail "no toast told where the recording went"
import -window root "$WORK/recovered.png"
[ -z "$(find "$RECORDINGS" -mindepth 1)" ] || fail "the scratch or its folder stayed: $(find "$RECORDINGS" -mindepth 1)"

ffprobe -v error "$file" || fail "ffprobe cannot read the saved file"
streams=$(ffprobe -v error -show_entries stream=codec_name,width,height -of compact=p=0:nk=1 "$file")
[ "$(sed -n 1p <<<"$streams")" = "h264|400|300" ] || fail "the video stream is $(sed -n 1p <<<"$streams")"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
echo "saved $duration s of $recorded s"
echo "$duration >= $recorded - 2.5" | bc | grep -qx 1 || fail "the file lasts $duration s of $recorded s recorded"
# Every frame decodes, and so does what follows a seek to the middle.
frames=$(ffmpeg -v error -nostdin -i "$file" -map 0:v -f framecrc - | grep -c '^0,')
echo "$frames >= ($duration - 0.1) * 30" | bc | grep -qx 1 || fail "$frames frames decode of a $duration s file"
middle=$(echo "scale=3; $duration / 2" | bc)
after=$(ffmpeg -v error -nostdin -ss "$middle" -i "$file" -map 0:v -f framecrc - | grep -c '^0,')
echo "$after > 0 && $after <= $frames / 2 + 2" | bc | grep -qx 1 ||
  fail "$after frames decode after a seek to $middle s of $frames"
echo "record_crash: ok"
