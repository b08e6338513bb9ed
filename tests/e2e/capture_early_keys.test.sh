#!/usr/bin/env bash
# Keys typed right after the capture hot key, before its overlay is on screen: the program holds
# the keyboard from the press, so an Escape typed 20 ms after the hot key cancels the capture
# instead of reaching the program beneath. No overlay of that capture comes on screen, the
# keyboard goes back to the program beneath, and the next hot key opens the overlays as usual.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

count_in_log() { local n; n=$(grep -cE "$1" "$(CRONO_LOG)" 2>/dev/null) || true; echo "${n:-0}"; }
openings() { count_in_log $'\tatajo$'; }
passes() { count_in_log $'\tcongelado-'; }
# The overlays shown ("mostrada-") before the opening numbered $1 began.
shown_before_opening() {
  awk -F '\t' -v n="$1" '$2 == "atajo" { if (++seen == n) exit } $2 ~ /^mostrada-/ { shown++ } END { print shown + 0 }' \
    "$(CRONO_LOG)"
}

# 1. The hot key, then Escape 20 ms later, while the screens are being frozen.
xdotool mousemove 400 300
xdotool key ctrl+shift+2 sleep 0.02 key Escape
first_opening() { [ "$(openings)" -ge 1 ]; }
wait_for 10 first_opening || fail "the hot key opened no capture"
# Both monitors' passes of the freeze have ended: the capture has nothing more to prepare.
both_passes() { [ "$(passes)" -ge 2 ]; }
wait_for 10 both_passes || fail "the freeze did not end"
sink_never_got Escape
# Nothing stays grabbed: the next key reaches the program beneath.
keys_come_back k "an Escape right after the hot key"
overlays_parked || fail "an overlay of the cancelled capture is on screen"

# 2. The next hot key opens the overlays as usual (taken once the first opening is over).
pages_before_0=$(shown_count 0) pages_before_1=$(shown_count 1)
second_opening() { [ "$(openings)" -ge 2 ]; }
press_until 20 ctrl+shift+2 second_opening || fail "a second hot key opened no capture"
painted_again() { [ "$(shown_count 0)" -gt "$pages_before_0" ] && [ "$(shown_count 1)" -gt "$pages_before_1" ]; }
wait_for 30 painted_again || fail "the second capture's overlays did not paint"
wait_for 10 overlay_on 0 || fail "no overlay on the first monitor for the second hot key"
wait_for 10 overlay_on 1 || fail "no overlay on the second monitor for the second hot key"
# Every overlay shown so far belongs to the second capture: the cancelled one showed none, not
# even for a moment (any show of it comes before the next opening, which replaces its overlays).
[ "$(shown_before_opening 2)" -eq 0 ] || fail "the cancelled capture showed an overlay"

# 3. The overlay has the keyboard now: Escape cancels there, and keys come back after.
press_until 20 Escape overlays_parked || fail "Escape did not park the second capture's overlays"
sink_never_got Escape
keys_come_back j "the second capture"
kill -0 "$APP_PID" || fail "the program ended"
echo "capture_early_keys: ok"
