#!/usr/bin/env bash
# The curtain: the moment the screens are frozen the program puts their dimmed picture on every
# monitor itself, before the capture pages have painted it. The pages are made slow here (a test
# hook holds back their ready report), so the curtain stands alone for a while: the screen then
# shows, away from the pointer and the pages' bars, exactly what the pages show once they take
# over. The curtain goes when the pages take over, when the fallback shows them (pages that never
# reported ready, ten seconds on), and when the capture is cancelled. A drag made on the curtain,
# whole or only begun there, selects what the same drag selects on the page, and an Enter typed
# before the page is there copies what the drag selected. The test hook holds the pages' ready reports and the fallback until the test releases
# them, so each step is seen whatever the machine's speed.
. "$(dirname "$0")/lib.sh"

paint_desktop
write_settings '{"onboarded":true,"copyAfterCapture":false}'

curtains_up() { xdotool search --onlyvisible --name '^glimmora-curtain$' >/dev/null 2>&1; }
curtain_off() {  # no curtain on monitor $1
  local want=$(( $1 * 1920 )) id
  for id in $(xdotool search --onlyvisible --name '^glimmora-curtain$' 2>/dev/null); do
    ! xwininfo -id "$id" | grep -q "Absolute upper-left X:  $want\$" || return 1
  done
}
count_in_log() { local n; n=$(grep -cE "$1" "$(CRONO_LOG)" 2>/dev/null) || true; echo "${n:-0}"; }
openings() { count_in_log $'\tatajo$'; }
# Both curtains of capture number $1 are up.
curtains_of() { [ "$(count_in_log $'\ttelon-0$')" -ge "$1" ] && [ "$(count_in_log $'\ttelon-1$')" -ge "$1" ]; }
shown() { count_in_log $'\tmostrada-'; }
# The same part of two screenshots, compared pixel for pixel: monitor 0 away from the pointer
# and the second monitor below its page's mode bar.
same_away_from_pointer() {  # A B
  local part
  for part in 900x500+1000+500 1800x850+2000+150; do
    [ "$(compare -metric AE -extract "$part" "$1" "$2" null: 2>&1)" = 0 ] || return 1
  done
}
HOLD="$WORK/hold"
restart_holding_pages() {
  if [ -n "${APP_PID:-}" ]; then kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true; fi
  rm -f "$(CRONO_LOG)"
  rm -rf "$HOLD"; mkdir -p "$HOLD"
  GLIMMORA_TEST_HOLD_OVERLAYS=$HOLD start_app --crono
  wait_for 30 app_ready || fail "the program did not start"
  wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"
}
# Lets the program go on with what it holds back of this run's capture number $2: "ready" (the
# pages' ready reports) or "fallback" (the showing of pages that have not reported).
release() { touch "$HOLD/$1-$2"; }
released() { [ "$(count_in_log $'\tsoltado-'"$1-$2"'$')" -ge 1 ]; }

# 1. Pages that report ready late: the curtain first, then the pages over it, the same pixels; the
# curtain is gone once they are shown.
restart_holding_pages
xdotool mousemove 400 300
sleep 0.3
"$PAINT" shot "$WORK/desktop.ppm"
xdotool key ctrl+shift+2
wait_for 20 curtains_of 1 || fail "no curtain went up"
"$PAINT" shot "$WORK/curtain.ppm"
[ "$(shown)" = 0 ] || fail "the pages were shown before the curtain's picture was taken"
release ready 1
wait_for 10 overlay_on 0 || fail "no overlay on the first monitor"
wait_for 10 overlay_on 1 || fail "no overlay on the second monitor"
grep -q $'\tmostrada-0$' "$(CRONO_LOG)" || fail "the page was shown by the fallback, not by its ready report"
release fallback 1
wait_for 10 released fallback 1 || fail "the fallback of the first capture was not released"
sleep 0.3
"$PAINT" shot "$WORK/page.ppm"
same_away_from_pointer "$WORK/curtain.ppm" "$WORK/page.ppm" || fail "the pages' first frame differs from the curtain"
# Neither showed the desktop as it was: the picture is dimmed.
! same_away_from_pointer "$WORK/desktop.ppm" "$WORK/curtain.ppm" || fail "the curtain showed the desktop undimmed"
! curtains_up || fail "a curtain stayed up after the pages took over"
press_until 20 Escape overlays_parked || fail "Escape did not end the capture"

# 2. Escape while only the curtain is up cancels the capture and takes the curtain down.
xdotool key ctrl+shift+2
wait_for 20 curtains_of 2 || fail "no curtain for the second capture"
xdotool key Escape
wait_for 20 bash -c "! xdotool search --onlyvisible --name '^glimmora-curtain$'" || fail "the curtain stayed after Escape"
release ready 2
release fallback 2
wait_for 10 released fallback 2 || fail "the fallback of the cancelled capture was not released"
overlays_parked || fail "the cancelled capture showed its overlays"

# 3. A whole drag on the curtain, then Enter, both before the page is there: the dragged pixels on
# the clipboard once it is.
clip_text "before the curtain drag"
xdotool mousemove 400 300
xdotool key ctrl+shift+2
wait_for 20 curtains_of 3 || fail "no curtain for the third capture"
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1 key Return
[ "$(shown)" -le 2 ] || fail "the page was already shown when Enter was typed on the curtain"
release ready 3
release fallback 3
wait_for 20 clip_png || fail "the drag and Enter made on the curtain copied nothing"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the drag made on the curtain selected other pixels"
wait_for 10 overlays_parked || fail "the overlays stayed after the copy"

# 4. A drag begun on the curtain and ended on the page.
clip_text "before the handed-over drag"
xdotool mousemove 400 300
xdotool key ctrl+shift+2
wait_for 20 curtains_of 4 || fail "no curtain for the fourth capture"
xdotool mousemove 100 120 mousedown 1 mousemove 200 200
release ready 4
release fallback 4
wait_for 10 overlay_on 0 || fail "no overlay while the button was held"
wait_for 20 curtain_off 0 || fail "the curtain stayed up while the button was held"
xdotool mousemove 250 240 mousemove 300 270 mouseup 1 key Return
wait_for 20 clip_png || fail "the drag handed over to the page copied nothing"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the drag handed over to the page selected other pixels"
wait_for 10 overlays_parked || fail "the overlays stayed after the second copy"

# 5. Pages that have not reported ready when the fallback comes keep their curtains: a drag and an
# Enter made there after it reach the page with its report. A page that never reports is shown
# all the same, ten seconds on, and its curtain goes.
restart_holding_pages
clip_text "before the drag after the fallback"
xdotool mousemove 400 300
xdotool key ctrl+shift+2
wait_for 20 curtains_of 1 || fail "no curtain with the slowest pages"
release fallback 1
wait_for 10 grep -q $'\tesperando-pagina$' "$(CRONO_LOG)" || fail "the fallback did not wait for the pages"
curtains_up && ! overlay_on 0 && ! overlay_on 1 || fail "the fallback showed a page that had not reported ready"
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1 key Return
release ready 1
wait_for 20 clip_png || fail "the drag and Enter made on the curtain after the fallback copied nothing"
"$PAINT" check "$WORK/clip.png" 100 120 200 150 || fail "the drag made on the curtain after the fallback selected other pixels"
wait_for 10 overlays_parked || fail "the overlays stayed after the copy"

xdotool key ctrl+shift+2
wait_for 20 curtains_of 2 || fail "no curtain for the capture whose pages never report"
release fallback 2
wait_for 20 overlay_on 0 || fail "a page that never reported ready was never shown"
grep -q $'\tmostrada-0-tarde$' "$(CRONO_LOG)" || fail "the overlay was not shown by the fallback"
wait_for 20 bash -c "! xdotool search --onlyvisible --name '^glimmora-curtain$'" || fail "the curtain stayed after the fallback"
xdotool key Escape
wait_for 20 overlays_parked || fail "Escape did not end the last capture"
echo "curtain: ok"
