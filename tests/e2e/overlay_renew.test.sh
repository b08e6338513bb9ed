#!/usr/bin/env bash
# Overlays that have shown captures are built afresh at the program's next rest, in a new web
# process: the one that showed them keeps part of every capture. Overlays that have shown none
# are left as they are, rest after rest. The monitors' overlays still share one process, and
# the next capture works as on the first overlays: both monitors, the selection's exact pixels
# on the clipboard, the keyboard taken and given back.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true,"copyAfterCapture":false}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

web_processes() { pgrep -P "$APP_PID" -x WebKitWebProces | sort; }
BEFORE=$(web_processes)
[ "$(wc -l <<<"$BEFORE")" = 2 ] || fail "the pages run in $(wc -l <<<"$BEFORE") web processes, not two"

for shown in 0 1 2; do
  xdotool mousemove 400 300 key ctrl+shift+2
  capture_and_wait "$shown"
  press_until 20 Escape overlays_parked || fail "Escape did not park the overlays (capture $((shown + 1)))"
done

# The program rests once it has been quiet for 20 s; the pages' process stays, the overlays' one
# is replaced by a single new one.
renewed() {
  local now
  now=$(web_processes)
  [ "$(wc -l <<<"$now")" = 2 ] && [ "$(comm -12 <(echo "$BEFORE") <(echo "$now") | wc -l)" = 1 ]
}
wait_for 90 renewed || fail "the overlays' web process was not renewed at rest: $(web_processes | tr '\n' ' ')"
grep -q "overlays built afresh after 3 captures" "$WORK/app.log" || fail "the renewal was not logged"
wait_for 30 app_ready || fail "the overlays were not built again"

# Building them was work; the rest after it finds overlays that have shown nothing, and keeps
# them.
RENEWED=$(web_processes)
sleep 45
[ "$(web_processes)" = "$RENEWED" ] || fail "overlays that showed no capture were built again: $(web_processes | tr '\n' ' ')"
[ "$(grep -c "overlays built afresh" "$WORK/app.log")" = 1 ] || fail "the overlays were renewed more than once: $(grep "overlays built afresh" "$WORK/app.log" | tr '\n' ' ')"

xdotool mousemove 400 300 key ctrl+shift+2
capture_and_wait 3
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
press_until 20 Return clip_png || fail "nothing reached the clipboard from the renewed overlays"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the clipboard does not hold the selected pixels"
wait_for 10 overlays_parked || fail "the renewed overlays stayed after the copy"
[ "$(web_processes | wc -l)" = 2 ] || fail "the capture on renewed overlays left $(web_processes | wc -l) web processes"
sink_never_got Return
keys_come_back k "a capture on the renewed overlays"
echo "overlay_renew: ok"
