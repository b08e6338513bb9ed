#!/usr/bin/env bash
# A key pressed right after a drag acts on the selection the drag left, however soon it comes:
# the web view hands keys to the page apart from the pointer's events, and on a busy machine the
# key overtook the drag's last moves and its release, so Enter copied the selection of the first
# move. Warm captures on the right monitor: a drag, then one Enter 0, 50 or 120 ms after the
# release, three captures each; every copy holds exactly the dragged pixels. Each Enter is pressed
# once, as a user does.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true,"copyAfterCapture":false}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

n=0
for delay in 0 0.05 0.12; do
  for round in 1 2 3; do
    clip_text "before Enter $delay s after the release, round $round"
    xdotool mousemove 2200 200
    xdotool key ctrl+shift+2
    wait_for 30 both_shown_more_than "$n" || fail "capture $((n + 1)): the overlays did not show"
    wait_for 10 overlay_on 1 || fail "capture $((n + 1)): no overlay on the right monitor"
    n=$((n + 1))
    xdotool mousemove 2300 300 mousedown 1 sleep 0.05 mousemove 2450 400 sleep 0.05 mousemove 2700 600 \
      mouseup 1 sleep "$delay" key Return
    wait_for 20 clip_png || fail "Enter $delay s after the release (round $round) copied nothing"
    "$PAINT" check "$WORK/clip.png" 2300 300 400 300 ||
      fail "Enter $delay s after the release (round $round) copied other pixels than the drag's"
    wait_for 10 overlays_parked || fail "the overlays stayed after the copy"
  done
done
sink_never_got Return
echo "keys after drag: ok"
