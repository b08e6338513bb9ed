#!/usr/bin/env bash
# The first capture after start: a hot key pressed as soon as the program has registered it opens
# the capture, while the capture pages may still be loading, and a drag made as soon as the frozen
# picture is on screen selects exactly what it selects at any later capture, and the one Enter
# pressed after it copies that region, though the page may not be on the screen yet: the program
# holds the keyboard for the capture until its page takes it, so the key neither goes to the
# program that had the focus nor is lost. Five fresh starts.
# Then a capture begun just after the pages have loaded stays open as long as the user keeps it:
# pages that found no capture when they loaded have nothing to give up later.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true,"copyAfterCapture":false}'


for round in 1 2 3 4 5; do
  if [ -n "${APP_PID:-}" ]; then kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true; fi
  wait_for 20 bash -c '! xdotool search --name "^pavolkin$" >/dev/null 2>&1' || fail "round $round: the windows of the run before stayed"
  rm -f "$(CRONO_LOG)"
  clip_text "before round $round"
  xdotool mousemove 400 300
  start_app --crono
  wait_for 30 hotkeys_registered || fail "round $round: the program did not register its hot key"
  xdotool key ctrl+shift+2
  wait_for 30 picture_shown 0 || fail "round $round: the hot key froze no picture"
  xdotool sleep 0.05 mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
  xdotool sleep 0.5 key Return
  wait_for 30 clip_png || fail "round $round: the Enter after the first capture's drag copied nothing"
  "$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "round $round: the first capture's drag selected other pixels"
  wait_for 10 overlays_parked || fail "round $round: the overlays stayed after the copy"
  sink_never_got Return
done
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
wait_for 20 bash -c '! xdotool search --name "^pavolkin$" >/dev/null 2>&1' || fail "the windows of the last round stayed"
rm -f "$(CRONO_LOG)"
clip_text "before the long capture"
start_app --crono
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"
loaded_at=$SECONDS
sleep 2  # the scenario: a capture begun a moment after the pages found none to show
xdotool key ctrl+shift+2
wait_for 30 overlay_on 0 || fail "the capture after the pages loaded did not show"
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
# The pages' own waiting limit is 8 s; the capture outlives it by a margin.
while [ $((SECONDS - loaded_at)) -lt 12 ]; do
  overlay_on 0 || fail "the capture begun after the pages loaded ended by itself"
  sleep 0.5
done
xdotool key Return
wait_for 30 clip_png || fail "the capture kept open copied nothing"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the capture kept open selected other pixels"
echo "first capture: ok"
