# The recording tests' control-bar helpers; sourced after lib.sh, with SAVES set. Points inside
# the bar are given from its origin (prepare sets it). The bar's controls sit where the English
# texts put them.

saved() { find "$SAVES" -name 'pavolkin-*.mp4' | wc -l; }
saved_is() { [ "$(saved)" -eq "$1" ]; }
bar_id() { xdotool search --onlyvisible --name '^Glimmora · 录屏$' 2>/dev/null | sed -n 1p; }
bar_up() { [ -n "$(bar_id)" ]; }
bar_gone() { ! bar_up; }
# xwininfo given no window waits for the user to click one: ask only about a bar that is up.
bar_info() { local id; id=$(bar_id) && [ -n "$id" ] && xwininfo -id "$id"; }
bar_height() { bar_info | grep -q "Height: $1\$"; }
# The bar's dot: red while recording, amber while paused.
dot() { local p; p=$(pixel 15 60) && echo "$p"; }
recording() { local p; p=$(dot) && [ $((16#${p:1:2})) -gt 200 ] && [ $((16#${p:3:2})) -lt 120 ]; }
paused() { local p; p=$(dot) && [ $((16#${p:1:2})) -gt 200 ] && [ $((16#${p:3:2})) -gt 150 ] && [ $((16#${p:5:2})) -lt 100 ]; }
# A toggle's face just inside its left edge: white when off, a pale blue when on.
toggle_on() { local p; p=$(pixel "$1" 60) && [ "$p" != "#FFFFFF" ] && [ $((16#${p:5:2} - 16#${p:1:2})) -gt 8 ]; }
now() { date +%s.%N; }
# The engine has made its scratch file: start was taken.
scratch_made() { compgen -G "$XDG_CACHE_HOME/pavolkin/recordings/*/capture.mp4" >/dev/null; }

# The program on a painted desktop, saving into $SAVES, with its overlays loaded.
start_recorder() {
  mkdir -p "$SAVES"
  paint_desktop
  write_settings "{\"onboarded\":true,\"saveDirectory\":\"$SAVES\",\"captureFlow\":\"toolbar\",\"copyAfterCapture\":false}"
  start_app --crono
  wait_for 30 app_ready || fail "the program did not start"
  wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"
}

SHOWN=0
# The hot key, the selection (300,200)-(701,501), 401 × 301, which records 400 × 300, and "Record
# screen", the last item of the toolbox menu 10 px below it; the bar is then on the desktop.
prepare() {
  xdotool mousemove 1700 1000 key ctrl+shift+2
  capture_and_wait "$SHOWN"
  SHOWN=$((SHOWN + 1))
  xdotool mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 701 501 mouseup 1
  ORIGIN_X=0 ORIGIN_Y=0
  wait_for 10 blue 1000 536 || fail "the overlay toolbar did not show below the selection"
  menu_up() { [ "$(pixel 760 487)" = "#FFFFFF" ]; }
  toggle_until 820 537 menu_up
  click_until 800 487 bar_up  # "Record screen"
  wait_for 10 overlays_parked || fail "the overlays stayed with the bar"
  wait_for 10 origin_of '^Glimmora · 录屏$' || fail "the bar did not come onto the desktop"
}
