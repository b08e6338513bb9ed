#!/usr/bin/env bash
# Gathering several captures, as a new user does it in Chinese with the toolbar flow: the hot key,
# a selection, "多图整理" on the overlay toolbar, then "继续截图" on the collection bar that comes
# up below it. The picture of the selection lands in the collection folder and the overlays leave;
# the toolbar window "Glimmora · 多图整理" stands at the primary monitor's centre, a utility window
# of the window manager, out of the taskbar, without the focus. Its "继续截图" opens the overlays
# over a desktop frozen without it. A drag on its margin moves it; × ends the collection and
# deletes its pictures, and the window manager's close does the same.
. "$(dirname "$0")/lib.sh"

paint_desktop
write_settings '{"onboarded":true,"language":"zh-CN","captureFlow":"toolbar","copyAfterCapture":false}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

COLLECTED="$XDG_CACHE_HOME/pavolkin/collection"
pictures() { find "$COLLECTED" -name '*.png' 2>/dev/null | wc -l; }
holds() { [ "$(pictures)" -eq "$1" ]; }

SHOWN=0
open_overlay() {
  xdotool mousemove 1700 1000
  xdotool key ctrl+shift+2
  capture_and_wait "$SHOWN"
  SHOWN=$((SHOWN + 1))
}

# The selection (300,200)-(700,500): the overlay toolbar stands 10 px below it with "复制" at its
# right end, "多图整理" further left; during a collection the collection bar stands below the
# toolbar, centred on the selection, "继续截图" on its left and the blue "开始整理" beside it.
select_area() {
  xdotool mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 700 500 mouseup 1
  ORIGIN_X=0 ORIGIN_Y=0
  wait_for 10 blue 861 536 || { import -window root "$WORK/no-toolbar.png"; fail "the overlay toolbar did not show below the selection"; }
}
collection_bar_up() { blue 612 602; }

# --- the toolbar window ----------------------------------------------------------------------

bar_id() { xdotool search --name '^Glimmora · 多图整理$' 2>/dev/null | sed -n 1p; }
bar_mapped() { local id; id=$(bar_id) && [ -n "$id" ] && xwininfo -id "$id" | grep -q 'IsViewable'; }
bar_hidden() { ! bar_mapped; }
bar_geometry() {  # sets BX BY BW BH
  local info; info=$(xwininfo -id "$(bar_id)")
  BX=$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")
  BY=$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")
  BW=$(awk '/Width:/{print $2}' <<<"$info")
  BH=$(awk '/Height:/{print $2}' <<<"$info")
}
# Inside the window the bar starts 8 px from the left and top: "继续截图" and × on it.
bar_click_until() {  # X Y CONDITION...
  bar_geometry
  ORIGIN_X=$BX ORIGIN_Y=$BY
  local x=$1 y=$2; shift 2
  click_until "$x" "$y" "$@"
}

# 1. The first picture: begin, then "继续截图" on the overlay's collection bar.
open_overlay
select_area
click_until 478 536 collection_bar_up
click_until 475 590 holds 1
file=$(find "$COLLECTED" -name '*.png' | sed -n 1p)
[[ "$(basename "$file")" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png$ ]] ||
  fail "the picture's name is no UUID: $(basename "$file")"
"$PAINT" check "$file" 300 200 400 300 || fail "the collected picture is not the selection"
wait_for 10 overlays_parked || fail "the overlays stayed after the picture was added"
wait_for 20 bar_mapped || { import -window root "$WORK/no-bar.png"; fail "the toolbar window did not show"; }
bar_geometry
[ "$BW,$BH" = "540,88" ] || fail "the toolbar window is ${BW}x$BH"
[ "$BX,$BY" = "690,496" ] || fail "the toolbar window stands at $BX,$BY, not at the primary monitor's centre"
xprop -id "$(bar_id)" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_UTILITY || fail "the toolbar window is no utility window"
xprop -id "$(bar_id)" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the toolbar window is in the taskbar"
[ "$(xdotool getwindowfocus)" != "$(bar_id)" ] || fail "the toolbar window took the focus"
import -window root "$WORK/bar.png"

# 1b. No compositing manager runs, so nothing shows through the window: its margin is the bar's
# own colour, where a clear margin would show black. A manager that starts lets the desktop show
# through the margin; once it is gone the margin is the bar's colour again.
ORIGIN_X=$BX ORIGIN_Y=$BY
margin_is() { [ "$(pixel 4 84)" = "$1" ]; }
bar_colour=$(pixel 150 11)
[ "$bar_colour" != "#000000" ] || fail "the bar itself is black"
margin_is "$bar_colour" || fail "the margin is $(pixel 4 84), not the bar's $bar_colour, without a compositor"
# The desktop picture's colour there (paint_screens).
desktop=$(printf '#%02X%02X%02X' $(((BX + 4) & 255)) $(((BY + 84) & 255)) $(((((BX + 4) >> 8) * 37 + ((BY + 84) >> 8) * 101) & 255)))
xcompmgr > "$WORK/xcompmgr.log" 2>&1 &
COMPOSITOR=$!
APP_PIDS+=("$COMPOSITOR")
wait_for 10 margin_is "$desktop" || fail "the margin is $(pixel 4 84), not the desktop's $desktop, under a compositor"
kill "$COMPOSITOR"
wait "$COMPOSITOR" || true
wait_for 10 margin_is "$bar_colour" || fail "the margin is $(pixel 4 84), not the bar's $bar_colour, after the compositor left"
ORIGIN_X=0 ORIGIN_Y=0

# 2. A press in the empty space below the bar, then the pointer going up, moves the window: the
# drag starts once the page has asked for it, so the pointer keeps going until the window follows.
moved() { bar_geometry; [ "$BX" -ne 690 ] && [ "$BY" -ne 496 ]; }
xdotool mousemove $((690 + 270)) $((496 + 75)) mousedown 1
for step in $(seq 60); do
  xdotool mousemove $((690 + 270 + step)) $((496 + 75 - 3 * step))
  moved && break
  sleep 0.05
done
wait_for 5 moved || { xdotool mouseup 1; fail "a drag below the bar did not move the toolbar window"; }
xdotool mousemove $((690 + 270 + 80)) $((496 + 75 - 240)) mouseup 1
moved_up() { bar_geometry; [ "$BY" -lt 400 ]; }
wait_for 5 moved_up || fail "the toolbar window did not follow the pointer (at $BX,$BY)"

# 3. Its "继续截图" opens the overlays over a desktop frozen without it: a copy of the place it
# covered holds the painted desktop.
bar_click_until 161 33 both_shown_more_than "$SHOWN"
SHOWN=$((SHOWN + 1))
wait_for 10 overlay_on 0 || fail "no overlay on the first monitor after 继续截图"
bar_hidden || fail "the toolbar window stayed over the capture"
xdotool mousemove "$BX" "$BY" mousedown 1 mousemove $((BX + 200)) $((BY + 40)) mousemove $((BX + 540)) $((BY + 88)) mouseup 1
ORIGIN_X=0 ORIGIN_Y=0
press_until 20 Return clip_png || fail "nothing reached the clipboard"
"$PAINT" check "$WORK/clip.png" "$BX" "$BY" 540 88 || fail "the frozen desktop shows the toolbar window"
wait_for 20 bar_mapped || fail "the toolbar window did not come back after the copy"

# 4. A second picture, then ×: the pictures are gone and the window leaves the screen.
open_overlay
select_area
click_until 475 590 holds 2
wait_for 20 bar_mapped || fail "the toolbar window did not come back after the second picture"
bar_click_until 341 33 holds 0
wait_for 10 bar_hidden || fail "the toolbar window stayed after ×"

# 5. The window manager's close ends a collection the same way.
open_overlay
select_area
click_until 478 536 collection_bar_up
click_until 475 590 holds 1
wait_for 20 bar_mapped || fail "the toolbar window did not show for the new collection"
"$PAINT" close "$(bar_id)"
wait_for 10 holds 0 || fail "closing the toolbar window kept the pictures"
wait_for 10 bar_hidden || fail "closing the toolbar window left it on screen"
[ -n "$(bar_id)" ] || fail "closing the toolbar window destroyed it"
kill -0 "$APP_PID" || fail "the program ended"
echo "collection: ok"
