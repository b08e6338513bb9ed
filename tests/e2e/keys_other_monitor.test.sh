#!/usr/bin/env bash
# Keys act on the monitor the user pressed on, not on the one the pointer was on at the hot key.
# The pointer rests on the left monitor at the hot key and the drag is made on the right one:
# 1. warm captures: a quick drag (moves 5 ms apart), then one Enter 0 or 50 ms after the release,
#    three captures each; every copy holds exactly the dragged pixels;
# 2. the first capture after start, ten fresh starts: the drag as soon as the frozen picture is
#    on screen, the pages shown right at its release, one Enter after it.
# Each Enter is pressed once, as a user does, and none reaches the program beneath.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true,"copyAfterCapture":false}'

quick_drag() {
  xdotool mousemove 2300 300 mousedown 1 sleep 0.005 mousemove 2380 360 sleep 0.005 mousemove 2460 420 \
    sleep 0.005 mousemove 2540 480 sleep 0.005 mousemove 2620 540 sleep 0.005 mousemove 2700 600 mouseup 1
}
copied_the_drag() {  # WHAT
  wait_for 20 clip_png || fail "$1 copied nothing"
  "$PAINT" check "$WORK/clip.png" 2300 300 400 300 || fail "$1 copied other pixels than the drag's"
  wait_for 10 overlays_parked || fail "the overlays stayed after $1"
}

# 1. Warm.
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"
n=0
for delay in 0 0.05; do
  for round in 1 2 3; do
    what="the Enter $delay s after a drag on the other monitor (round $round)"
    clip_text "before $what"
    xdotool mousemove 400 300
    xdotool key ctrl+shift+2
    wait_for 30 both_shown_more_than "$n" || fail "capture $((n + 1)): the overlays did not show"
    wait_for 10 overlay_on 1 || fail "capture $((n + 1)): no overlay on the right monitor"
    n=$((n + 1))
    quick_drag
    xdotool sleep "$delay" key Return
    copied_the_drag "$what"
  done
done
sink_never_got Return

# 2. The first capture after start: the pages are held back until the drag's release (a test
# hook), so that they take the curtains' place right as it ends, in whatever order the release,
# their placement and the curtains' removal come.
HOLD="$WORK/hold"
for round in $(seq 10); do
  kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
  wait_for 20 bash -c '! xdotool search --name "^pavolkin$" >/dev/null 2>&1' || fail "round $round: the windows of the run before stayed"
  rm -f "$(CRONO_LOG)"
  rm -rf "$HOLD"; mkdir -p "$HOLD"
  what="the Enter after the drag of the first capture on the other monitor (round $round)"
  clip_text "before $what"
  xdotool mousemove 400 300
  GLIMMORA_TEST_HOLD_OVERLAYS=$HOLD start_app --crono
  wait_for 30 hotkeys_registered || fail "round $round: the program did not register its hot key"
  xdotool key ctrl+shift+2
  wait_for 30 picture_shown 1 || fail "round $round: the hot key froze no picture"
  xdotool sleep 0.05
  quick_drag
  touch "$HOLD/ready-1" "$HOLD/fallback-1"
  xdotool sleep 0.5 key Return
  copied_the_drag "$what"
done
sink_never_got Return
echo "keys on the other monitor: ok"
