#!/usr/bin/env bash
# Text recognition end to end, at a desktop showing known text: a selection read with T opens the
# result window, whose "Copiar" puts the text on the clipboard; a plain selection finds no text and
# the overlays stay; a pinned picture's T opens a result window too, beside the pin on the pin's
# monitor, and over it (title and close button in sight) when the pin leaves no room beside it.
. "$(dirname "$0")/lib.sh"

# The right monitor is yellow, so a pin of it is told from the result page's white.
convert -size 3840x1080 xc:white -fill '#FFF080' -draw "rectangle 1920,0 3839,1079" \
  -font DejaVu-Sans -pointsize 32 -fill black \
  -draw "text 100,200 'Invoice 12345 total 678.90'" -draw "text 2650,560 'Receipt 24680 paid'" "$WORK/text.png"
"$PAINT" show "$WORK/text.png" > "$WORK/paint.out" 2>&1 &
APP_PIDS+=($!)
wait_for 10 grep -q ready "$WORK/paint.out" || fail "the fixture did not paint"
write_settings '{"onboarded":true}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

result_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null); do
    on_desktop "$id" && { echo "$id"; return 0; }
  done
  return 1
}
clip_has_invoice() {
  local t
  t=$(timeout 5 xclip -selection clipboard -o 2>/dev/null) || return 1
  grep -q "Invoice" <<<"$t" && grep -q "12345" <<<"$t" && grep -q "678" <<<"$t"
}

# 1. A selection of the text, T: the result window; its copy button puts the text on the clipboard.
xdotool mousemove 400 300
xdotool key ctrl+shift+2
capture_and_wait 0
xdotool mousemove 70 150 mousedown 1 mousemove 400 200 mousemove 720 225 mouseup 1
press_until 30 t result_window || fail "no result window after T"
wait_for 10 overlays_parked || fail "the overlays stayed after the text was read"
win=$(result_window)
eval "$(xdotool getwindowgeometry --shell "$win")"
clip_text "before" || fail "could not put a text on the clipboard"
copy_clicked() { xdotool mousemove $((X + WIDTH - 60)) $((Y + HEIGHT - 38)) click 1; sleep 0.3; clip_has_invoice; }
wait_for 20 copy_clicked || fail "Copiar did not put the recognised text on the clipboard"
xdotool windowclose "$win" 2>/dev/null || xdotool windowkill "$win"

# 2. A plain part of the picture: no text, no result window, the overlays stay.
"$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the second launch failed"
capture_and_wait 1
xdotool mousemove 1000 600 mousedown 1 mousemove 1100 650 mousemove 1200 700 mouseup 1
xdotool key t
# Nothing is to come: the reading is given time to end before its absence is checked.
sleep 3
result_window >/dev/null && fail "a result window opened for a picture without text"
overlay_on 0 || fail "the overlays left after a picture without text"
press_until 20 Escape overlays_parked || fail "Escape did not park the overlays"

# 3. A pin of the text; T on the pin reads it.
"$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the third launch failed"
capture_and_wait 2
xdotool mousemove 70 150 mousedown 1 mousemove 400 200 mousemove 720 225 mouseup 1
pin_up() {
  local id
  for id in $(xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null); do on_desktop "$id" 650 && return 0; done
  return 1
}
press_until 20 a pin_up || fail "no pin"
press_until 30 t result_window || fail "T on the pin opened no result window"

# Where the result stands: it must not lie under the pin it was read from, which is always on top.
RX=0 RY=0 RW=0 RH=0
result_geometry() {  # sets RX RY RW RH
  local g
  g=$(xdotool getwindowgeometry --shell "$(result_window)") || return 1
  eval "$g"; RX=$X RY=$Y RW=$WIDTH RH=$HEIGHT
}
apart() {  # X Y W H of the pin: no common pixel with the result
  [ $((RX + RW)) -le "$1" ] || [ "$RX" -ge $(($1 + $3)) ] || [ $((RY + RH)) -le "$2" ] || [ "$RY" -ge $(($2 + $4)) ]
}
on_monitor() { [ "$RX" -ge $(($1 * 1920)) ] && [ $((RX + RW)) -le $(($1 * 1920 + 1920)) ]; }
# Under load a T pressed again before the first window came opens a second result: close each.
close_result() {
  local win
  for win in $(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null); do
    xdotool windowclose "$win" 2>/dev/null || xdotool windowkill "$win" 2>/dev/null || true
  done
  wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Glimmora\$" >/dev/null 2>&1' || fail "the result window stayed"
}
beside_on() {  # MONITOR, then X Y W H of the pin
  local m=$1; shift
  result_geometry && apart "$@" && on_monitor "$m"
}
wait_for 10 beside_on 0 70 150 650 75 || fail "the result window ($RX,$RY ${RW}x$RH) is not beside its pin"
close_result

# 4. A pin in the middle of the right monitor, where a centred window would lie under it: the
# result opens beside it, on that monitor.
"$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the fourth launch failed"
capture_and_wait 3
xdotool mousemove 2600 500 mousedown 1 mousemove 2900 550 mousemove 3200 600 mouseup 1
middle_pin() { xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | grep "Width: 600" >/dev/null && echo "$id"; done | grep . >/dev/null; }
press_until 20 a middle_pin || fail "no pin in the middle of the right monitor"
press_until 30 t result_window || fail "T on the middle pin opened no result window"
wait_for 10 beside_on 1 2600 500 600 100 || fail "the result window ($RX,$RY ${RW}x$RH) is not beside the middle pin"
close_result

# 5. A pin over the whole right monitor leaves no room: the result stands over the pin, its header
# (title and close button) shown, not the pin's yellow.
"$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the fifth launch failed"
capture_and_wait 4
xdotool mousemove 1925 5 mousedown 1 mousemove 2900 500 mousemove 3835 1075 mouseup 1
big_pin() { xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null | while read -r id; do
  xwininfo -id "$id" | grep "Width: 1910" >/dev/null && echo "$id"; done | grep .; }
press_until 20 a big_pin || fail "no pin over the right monitor"
pin=$(big_pin | sed -n 1p)
press_until 30 t result_window || fail "T on the big pin opened no result window"
placed_on() { result_geometry && on_monitor "$1"; }
wait_for 10 placed_on 1 || fail "the result window ($RX,$RY) left the big pin's monitor"
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'; }
header_shown() { [ "$(pixel $((RX + 30)) $((RY + 8)))" = "#FFFFFF" ] && [ "$(pixel $((RX + RW - 12)) $((RY + 28)))" = "#FFFFFF" ]; }
wait_for 20 header_shown || fail "the pin covers the result window's header ($(pixel $((RX + 30)) $((RY + 8))))"
result_above_pin() {
  local order r p
  order=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | while read -r w; do echo $((w)); done)
  r=$(grep -nx "$(result_window)" <<<"$order" | cut -d: -f1)
  p=$(grep -nx "$pin" <<<"$order" | cut -d: -f1)
  [ -n "$r" ] && [ -n "$p" ] && [ "$r" -gt "$p" ]
}
# Clicking the pin raises it, yet the result stays above it.
xdotool mousemove 2000 900 click 1
wait_for 10 result_above_pin || fail "the result window is not stacked above the pin"
header_shown || fail "after a click on the pin, the pin covers the result window's header"
kill -0 "$APP_PID" || fail "the program ended"
echo "ocr: ok"
