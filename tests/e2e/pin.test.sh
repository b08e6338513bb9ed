#!/usr/bin/env bash
# Pins at a desktop with a window manager: a pinned selection opens as a window of exactly its
# pixels and holds the focus; Ctrl+C puts its picture on the clipboard every time (never the web
# engine's own copy); a double click closes it, and so does Escape.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

pin_at() {  # the id of a visible pin window at X Y, W x H
  local id info
  for id in $(xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null); do
    info=$(xwininfo -id "$id")
    grep -q "Absolute upper-left X:  $1\$" <<<"$info" && grep -q "Absolute upper-left Y:  $2\$" <<<"$info" &&
      grep -q "Width: $3\$" <<<"$info" && grep -q "Height: $4\$" <<<"$info" && { echo "$id"; return 0; }
  done
  return 1
}
pin_shown() { pin_at "$@" >/dev/null; }
make_pin() {  # COUNT X Y W H: a capture of that rectangle, pinned with A
  local before=$1 x=$2 y=$3 w=$4 h=$5
  "$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the second launch failed"
  capture_and_wait "$before"
  xdotool mousemove "$x" "$y" mousedown 1 mousemove $((x + w / 2)) $((y + h / 2)) mousemove $((x + w)) $((y + h)) mouseup 1
  press_until 20 a pin_shown "$x" "$y" "$w" "$h" || fail "no pin window at $x,$y"
  wait_for 10 overlays_parked || fail "the overlays stayed after pinning"
}

# 1. Ctrl+C, ten times in a row, each time over a text already on the clipboard.
make_pin 0 300 200 160 120
pin=$(pin_at 300 200 160 120)
wait_for 10 bash -c "[ \"\$(xdotool getwindowfocus)\" = $pin ]" || fail "the new pin does not hold the focus"
for i in $(seq 10); do
  clip_text "before-$i" || fail "could not put a text on the clipboard"
  xdotool key ctrl+c
  wait_for 10 clip_png || fail "Ctrl+C number $i put no picture on the clipboard"
  "$PAINT" check "$WORK/clip.png" 300 200 160 120 || fail "Ctrl+C number $i: the clipboard does not hold the pin's pixels"
done
sink_never_got c

# 2. A double click closes it.
xdotool mousemove 380 260 click --repeat 2 --delay 120 1
pin_gone() { ! pin_shown "$@"; }
wait_for 10 pin_gone 300 200 160 120 || fail "a double click did not close the pin"

# 3. Escape closes another one; the keys then reach the program beneath again.
make_pin 1 2400 500 200 100
pin=$(pin_at 2400 500 200 100)
wait_for 10 bash -c "[ \"\$(xdotool getwindowfocus)\" = $pin ]" || fail "the second pin does not hold the focus"
# The window holds the focus before its page may be listening for keys: a press that came too
# early is pressed again, never once the pin is gone.
press_until 20 Escape pin_gone 2400 500 200 100 || fail "Escape did not close the pin"
sink_never_got Escape
# The pin had the focus; with it gone the window manager hands it back to the program beneath.
keys_come_back p "closing the pins"
echo "pin: ok"
