#!/usr/bin/env bash
# A microphone that hands out its sound in 2 s blocks, as network, Bluetooth and some USB inputs
# do: the server's own sine source does so. Recorded with system sound as in record_timing, the
# saved file must hold the microphone's 440 Hz sine throughout, beside the window's frames and
# tones in time.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/record_lib.sh"
PATTERN=${6:?usage: record_blocks.test.sh glimmora paint_screens key_sink scroll_viewer fake_services rec_pattern}

export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES

use_block_microphone

SAVES="$WORK/saves"
start_recorder
"$PATTERN" --at 300 200 > "$WORK/pattern.out" 2>&1 &
APP_PIDS+=($!)
wait_for 10 grep -q '^ready ' "$WORK/pattern.out" || fail "the pattern window did not show: $(cat "$WORK/pattern.out")"

record_pattern_and_check
bar_height 88 || fail "the bar shows a warning beside the saved file"
echo "record_blocks: ok"
