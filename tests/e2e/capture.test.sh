#!/usr/bin/env bash
# The still capture end to end: the hot key opens an overlay on both monitors over the frozen
# picture, a drag and Enter put exactly the selected pixels on the clipboard, Ctrl+S saves
# through the dialog, a second launch with --capture opens the overlays again, and Escape
# parks them off every monitor.
. "$(dirname "$0")/lib.sh"
PAINT=${2:?paint_screens fixture}

"$PAINT" paint > "$WORK/paint.out" 2>&1 &
APP_PIDS+=($!)
wait_for 10 grep -q ready "$WORK/paint.out" || fail "the fixture did not paint"

SAVES="$WORK/saves"
write_settings "{\"onboarded\":true,\"saveDirectory\":\"$SAVES\",\"copyAfterCapture\":false}"
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
CRONO="$XDG_CACHE_HOME/pavolkin/crono.log"

# The overlays exist from start-up (parked), so each capture shows them again. A page marks
# "js-pintado-<monitor>" once the frozen picture is on its canvas.
shown_count() { local n; n=$(grep -cE "js-pintado-$1$" "$CRONO" 2>/dev/null) || true; echo "${n:-0}"; }
pages_loaded() { grep -q "js-evento-0" "$CRONO" && grep -q "js-evento-1" "$CRONO"; }
wait_for 30 pages_loaded || fail "the overlay pages did not load at start-up"
both_shown_more_than() { [ "$(shown_count 0)" -gt "$1" ] && [ "$(shown_count 1)" -gt "$1" ]; }

capture_and_wait() {  # $1 = how many times each overlay was shown before
  wait_for 30 both_shown_more_than "$1" || fail "the overlays did not show on both monitors"
  # The page reports ready before it is on screen; give the window a moment to take input.
  wait_for 10 overlay_on 0 || fail "no overlay on the first monitor"
}
overlay_on() {  # an overlay window mapped at this monitor's origin
  local want=$(( $1 * 1920 )) id
  for id in $(xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null); do
    local info; info=$(xwininfo -id "$id")
    grep -q "Absolute upper-left X:  $want\$" <<<"$info" && grep -q "Absolute upper-left Y:  0\$" <<<"$info" && return 0
  done
  return 1
}

# 1. Hot key, drag, Enter: the selection's exact pixels as PNG on the clipboard.
mkdir -p "$SAVES"
xdotool mousemove 400 300
xdotool key ctrl+shift+2
capture_and_wait 0
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
clip_ok() { timeout 5 xclip -selection clipboard -t image/png -o > "$WORK/clip.png" 2>/dev/null && [ -s "$WORK/clip.png" ]; }
# The web view queues key and mouse events apart, so a key can overtake a mouse release that
# the page has not handled yet; a key that came too early did nothing and is pressed again.
press_until() {  # SECONDS KEY CONDITION...
  local limit=$1 key=$2; shift 2
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    xdotool key "$key"
    wait_for 2 "$@" && return 0
  done
  return 1
}
press_until 20 Return clip_ok || fail "nothing reached the clipboard"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the clipboard does not hold the selected pixels"

# 2. A second launch with --capture opens the overlays again; Ctrl+S saves through the dialog.
"$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the second launch failed"
capture_and_wait 1
xdotool mousemove 2020 50 mousedown 1 mousemove 2100 90 mousemove 2170 130 mouseup 1
dialog_up() { xdotool search --onlyvisible --name "Guardar como" >/dev/null 2>&1; }
press_until 20 ctrl+s dialog_up || fail "the save dialog did not open"
wid=$(xdotool search --onlyvisible --name "Guardar como" | head -n 1)
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key Return
saved() { ls "$SAVES"/pavolkin-*.png >/dev/null 2>&1 && [ -s "$(ls "$SAVES"/pavolkin-*.png | head -n 1)" ]; }
wait_for 20 saved || fail "no file was saved"
file=$(ls "$SAVES"/pavolkin-*.png | head -n 1)
"$PAINT" check "$file" 2020 50 150 80 || fail "the saved file does not hold the selected pixels"

# 3. Escape cancels: the overlays leave every monitor.
"$APP" --capture >>"$WORK/app.log" 2>&1
capture_and_wait 2
parked() { ! overlay_on 0 && ! overlay_on 1; }
press_until 20 Escape parked || fail "Escape did not park the overlays"
kill -0 "$APP_PID" || fail "the program ended"
echo "capture: ok"
