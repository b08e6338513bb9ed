#!/usr/bin/env bash
# Text recognition end to end, at a desktop showing known text: a selection read with T opens the
# result window, whose "Copiar" puts the text on the clipboard; a plain selection finds no text and
# the overlays stay; a pinned picture's T opens a result window too.
. "$(dirname "$0")/lib.sh"

convert -size 3840x1080 xc:white -font DejaVu-Sans -pointsize 32 -fill black \
  -draw "text 100,200 'Invoice 12345 total 678.90'" "$WORK/text.png"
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
kill -0 "$APP_PID" || fail "the program ended"
echo "ocr: ok"
