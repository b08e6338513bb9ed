#!/usr/bin/env bash
# The still capture end to end, at a desktop with a window manager and a focused program beneath:
# the hot key opens an overlay on both monitors over the frozen picture and the overlay takes
# the keyboard; a drag and Enter put exactly the selected pixels on the clipboard, Ctrl+S saves
# through the dialog, a second launch with --capture opens the overlays again, and Escape parks
# them off every monitor. None of those keys reaches the program beneath, which gets its keys
# back after each way the capture ends.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
SAVES="$WORK/saves"
write_settings "{\"onboarded\":true,\"saveDirectory\":\"$SAVES\",\"copyAfterCapture\":false}"
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

# 1. Hot key, drag, Enter: the selection's exact pixels as PNG on the clipboard.
mkdir -p "$SAVES"
xdotool mousemove 400 300
xdotool key ctrl+shift+2
capture_and_wait 0
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
press_until 20 Return clip_png || fail "nothing reached the clipboard"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the clipboard does not hold the selected pixels"
wait_for 10 overlays_parked || fail "the overlays stayed after the copy"
sink_never_got Return
keys_come_back k "a copy"

# 2. A second launch with --capture opens the overlays again; Ctrl+S saves through the dialog,
# which opens on the selection's monitor even with the pointer on the other one.
"$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the second launch failed"
capture_and_wait 1
xdotool mousemove 2020 50 mousedown 1 mousemove 2100 90 mousemove 2170 130 mouseup 1
xdotool mousemove 400 300
dialog_up() { xdotool search --onlyvisible --name "Guardar como" >/dev/null 2>&1; }
# Pressed again only while it did nothing: once the overlays have stepped aside for the dialog
# the key was taken, and a press made while the dialog is still on its way would reach the
# program beneath.
press_until 20 ctrl+s overlays_parked || fail "Ctrl+S did not make the overlays step aside for the dialog"
wait_for 20 dialog_up || fail "the save dialog did not open"
# The dialog is a managed window: the window manager gives it the keyboard.
wid=$(xdotool search --onlyvisible --name "Guardar como" | sed -n 1p)
on_selection_monitor() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$X" -ge 1920 ] && [ $((X + WIDTH)) -le 3840 ]
}
wait_for 10 on_selection_monitor || fail "the save dialog did not open on the selection's monitor ($(xdotool getwindowgeometry "$wid" | tr '\n' ' '))"
wait_for 10 bash -c "[ \"\$(xdotool getwindowfocus)\" = $wid ]" || fail "the save dialog did not get the focus"
xdotool key Return
saved() { ls "$SAVES"/pavolkin-*.png >/dev/null 2>&1 && [ -s "$(ls "$SAVES"/pavolkin-*.png | sed -n 1p)" ]; }
wait_for 20 saved || fail "no file was saved"
file=$(ls "$SAVES"/pavolkin-*.png | sed -n 1p)
"$PAINT" check "$file" 2020 50 150 80 || fail "the saved file does not hold the selected pixels"
sink_never_got s Return
wait_for 10 bash -c '! xdotool search --onlyvisible --name "Guardar como" >/dev/null 2>&1' || fail "the dialog stayed"
keys_come_back j "saving through the dialog"

# 3. Escape cancels: the overlays leave every monitor.
"$APP" --capture >>"$WORK/app.log" 2>&1
capture_and_wait 2
# Typing on the overlay goes to it, not to the program beneath.
xdotool key x
press_until 20 Escape overlays_parked || fail "Escape did not park the overlays"
sink_never_got Escape x
keys_come_back h "Escape"
kill -0 "$APP_PID" || fail "the program ended"
echo "capture: ok"
