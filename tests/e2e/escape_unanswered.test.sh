#!/usr/bin/env bash
# Escape leaves the capture even when the capture's page does not answer.
# 1. The page gives Escape other meanings first, and the program leaves them to it: with a tool
#    active Escape drops the tool, with a menu open it closes the menu, in the text box it ends
#    the text box; the capture stays up each time, and Escape never reaches the program beneath.
# 2. The web processes stopped (as a hung page would be): one Escape ends the capture
#    within 2 s all the same, nothing copied, no overlay left on the desktop, and typing reaches
#    the program beneath again.
# 3. The next capture works while that process is still stopped: a drag and one Enter copy
#    exactly the dragged pixels. That process has been ended, and once the others are let go
#    the program carries on.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true,"copyAfterCapture":false}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

# A stopped process would outlive the test: it is let go on every way out.
STOPPED=()
resume_stopped() { [ "${#STOPPED[@]}" -eq 0 ] || kill -CONT "${STOPPED[@]}" 2>/dev/null || true; }
trap 'status=$?; resume_stopped; report_unreported_end "$status" "$BASH_COMMAND"; cleanup' EXIT

# wait_for counts whole seconds, too coarse for the short deadlines here.
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t / 1000)); }
wait_until() {  # DEADLINE_MS CONDITION...
  local end=$1; shift
  until "$@" >/dev/null 2>&1; do
    [ "$(now_ms)" -lt "$end" ] || return 1
    sleep 0.05
  done
}
# The program ends a capture whose page has not answered an Escape within a second, so a look
# just after the page has acted on Escape proves little: the capture has to stay up, on both
# monitors, until well past that second.
capture_stays_after() {  # WHAT
  local end=$(($(now_ms) + 3000))
  while [ "$(now_ms)" -lt "$end" ]; do
    overlay_on 0 && overlay_on 1 || fail "$1 ended the capture"
    sleep 0.1
  done
  sink_never_got Escape
}

# Where the page draws nothing over it, the selection shows the desktop's own pixels.
shows_desktop() {  # X Y WIDTH HEIGHT
  import -window root -crop "$3x$4+$1+$2" +repage "$WORK/spot.png" && "$PAINT" check "$WORK/spot.png" "$@" 2>/dev/null
}
# How many pixels of the rectangle have COLOUR (#RRGGBB).
colour_count() { import -window root -crop "$3x$4+$1+$2" -depth 8 txt:- | tail -n +2 | grep -c "$5"; }
all_of_colour() { [ "$(colour_count "$@")" -eq $(($3 * $4)) ]; }
none_of_colour() { [ "$(colour_count "$@")" -eq 0 ]; }

# The drag below (100,120)-(300,270) on the left monitor puts the toolbar 10 px under the
# selection, its middle at y 306. The selection's middle lies left of the toolbar's half width,
# so the toolbar rests against the monitor's left margin (8 px): its icon buttons (36 px, 2 px
# apart, after a 1 px edge and 8 px of padding) stand at fixed places whatever its labels say.
BAR_Y=306 SHAPE_X=35 TEXT_X=111
# The menus' buttons stand after labelled ones; they are found from the copy button, the one
# wide run of accent blue on the toolbar's middle row: before it come pin, save and cancel
# (36 px each), a divider, then the toolbox button.
copy_left() {
  import -window root -crop "1920x1+0+$BAR_Y" -depth 8 txt:- |
    sed -n 's/^\([0-9]*\),0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' |
    awk '!found { if ($2 < 64 && $4 > 192) { if (n++ == 0) s = $1; if (n == 8) { print s; found = 1 } } else n = 0 }'
}
toolbar_shown() { COPY_LEFT=$(copy_left) && [ -n "$COPY_LEFT" ]; }
# A tool's options bar is centred at x 210 (the leftmost centre it takes), 48 px above the
# toolbar's top, over the selection's lower edge.
tool_options_shown() { ! shows_desktop 200 248 20 8; }
tool_dropped() { shows_desktop 200 248 20 8; }
# The text box opened by a press at (150,160) has its 1 px outline at x 149.
text_box_open() { ! shows_desktop 147 170 3 30; }
text_box_closed() { shows_desktop 147 170 3 30; }
# A menu of the toolbar opens upward, its bottom edge at the toolbar's top (280), in the
# toolbar's own colour (read from its padding, once it has faded in), over the dimmed desktop
# that never has that colour.
bar_colour() { pixel 11 "$BAR_Y"; }
menu_open() { all_of_colour $((TOOLBOX_X - 10)) 275 20 2 "$(bar_colour)"; }
menu_closed() { none_of_colour $((TOOLBOX_X - 10)) 275 20 2 "$(bar_colour)"; }

# 1. Escape with a tool active, with a menu open and in the text box, in one capture.
xdotool mousemove 400 300 key ctrl+shift+2
capture_and_wait 0
wait_for 10 overlay_on 1 || fail "no overlay on the right monitor"
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
wait_for 10 toolbar_shown || fail "the drag brought up no toolbar"
TOOLBOX_X=$((COPY_LEFT - 141))

toggle_until "$SHAPE_X" "$BAR_Y" tool_options_shown
xdotool key Escape
wait_for 10 tool_dropped || fail "Escape with the shapes tool active did not drop it"
capture_stays_after "Escape with a tool active"

toggle_until "$TOOLBOX_X" "$BAR_Y" menu_open
xdotool key Escape
wait_for 10 menu_closed || fail "Escape with the toolbox menu open did not close it"
capture_stays_after "Escape with a menu open"

toggle_until "$TEXT_X" "$BAR_Y" tool_options_shown
toggle_until 150 160 text_box_open
xdotool key Escape
wait_for 10 text_box_closed || fail "Escape in the text box did not end it"
capture_stays_after "Escape in the text box"
tool_options_shown || fail "Escape in the text box also dropped the text tool"

# Now Escape drops the tool, and the next one leaves.
xdotool key Escape
wait_for 10 tool_dropped || fail "Escape after the text box did not drop the text tool"
xdotool key Escape
wait_for 10 overlays_parked || fail "Escape with nothing else open did not leave the capture"
sink_never_got Escape

# 2. A capture whose page does not answer: every web process of the program stopped once the
# capture is up, the overlays' among them.
clip_text "before the unanswered Escape"
xdotool mousemove 400 300 key ctrl+shift+2
capture_and_wait 1
wait_for 10 overlay_on 1 || fail "no overlay on the right monitor"
mapfile -t STOPPED < <(pgrep -P "$APP_PID" -x WebKitWebProces)
[ "${#STOPPED[@]}" -gt 0 ] || fail "the program has no web process to stop"
kill -STOP "${STOPPED[@]}"

xdotool key Escape
wait_until $(($(now_ms) + 2000)) overlays_parked || fail "2 s after an Escape the page did not answer, the capture is still on screen"
xdotool key m
wait_until $(($(now_ms) + 2000)) sink_got m || fail "keys do not reach the program beneath after the unanswered Escape"
[ "$(timeout 2 xclip -selection clipboard -o 2>/dev/null)" = "before the unanswered Escape" ] ||
  fail "the capture left by the unanswered Escape put something on the clipboard"

# 3. The next capture, the old processes still stopped: its overlays may still be loading their
# pages when the hot key comes, so the frozen picture may first show on the curtain.
clip_text "before the capture after the unanswered Escape"
xdotool key ctrl+shift+2
wait_for 30 picture_shown 0 || fail "the hot key after the unanswered Escape froze no picture"
xdotool sleep 0.05 mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
xdotool sleep 0.5 key Return
wait_for 30 clip_png || fail "the Enter of the capture after the unanswered Escape copied nothing"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the capture after the unanswered Escape copied other pixels"
wait_for 10 overlays_parked || fail "the overlays stayed after the copy"

# The one that did not answer was ended meanwhile, stopped as it was.
gone() { local state; state=$(ps -o stat= -p "$1") || return 0; [[ $state == Z* ]]; }
one_gone() { local p; for p in "${STOPPED[@]}"; do gone "$p" && return 0; done; return 1; }
wait_for 10 one_gone || fail "the web process that did not answer was kept"
resume_stopped
STOPPED=()
keys_come_back j "the web process that did not answer was let go"
kill -0 "$APP_PID" || fail "the program ended"

# 4. The keys meant for the captures never reached the program beneath.
sink_never_got Escape Return

# 5. The capture hot key typed while the program waits on a page that does not answer goes to that
# page, whose overlay holds the keyboard, not to the hot key's grab. It is not lost: once the
# program has ended that capture, the next one opens as if the key had been pressed then, in a new
# web process, and a drag and Enter there copy exactly.
clip_text "before the hot key typed during the unanswered Escape"
before0=$(shown_count 0) before1=$(shown_count 1)
shown_again() { [ "$(shown_count 0)" -gt "$before0" ] && [ "$(shown_count 1)" -gt "$before1" ]; }
xdotool mousemove 400 300 key ctrl+shift+2
wait_for 30 shown_again || fail "the overlays did not show on both monitors for the fifth step"
wait_for 10 overlay_on 0 && wait_for 10 overlay_on 1 || fail "the fifth step's capture is not on both monitors"
mapfile -t STOPPED < <(pgrep -P "$APP_PID" -x WebKitWebProces)
kill -STOP "${STOPPED[@]}"
ended_before=$(grep -c "no responde" "$WORK/app.log" || true)
capture_ended() { [ "$(grep -c "no responde" "$WORK/app.log")" -gt "$ended_before" ]; }
xdotool key Escape sleep 0.2 key ctrl+shift+2
wait_until $(($(now_ms) + 2000)) capture_ended ||
  fail "2 s after an Escape the page did not answer, with a hot key typed after it, the capture was not ended"
new_web_process() {
  local p s
  for p in $(pgrep -P "$APP_PID" -x WebKitWebProces); do
    for s in "${STOPPED[@]}"; do [ "$p" != "$s" ] || continue 2; done
    return 0
  done
  return 1
}
wait_for 30 picture_shown 0 || fail "the hot key typed during the unanswered Escape opened no capture"
new_web_process || fail "the capture opened by the hot key has no web process of its own"
xdotool sleep 0.05 mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
xdotool sleep 0.5 key Return
wait_for 30 clip_png || fail "the Enter of the capture opened by the hot key copied nothing"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the capture opened by the hot key copied other pixels"
wait_for 10 overlays_parked || fail "the overlays stayed after the copy of the capture opened by the hot key"
resume_stopped
STOPPED=()
keys_come_back k "the capture opened by the hot key"
sink_never_got Escape Return
echo "escape unanswered: ok"
