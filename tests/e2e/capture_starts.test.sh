#!/usr/bin/env bash
# The captures that start from a command rather than from the hot key, whose opening runs on the
# command's task instead of the main thread: the tray menu's capture entry, and "继续截图" on a
# collection's toolbar window. In each, a drag on the painted desktop and one Enter copy exactly
# the dragged pixels, and the overlays leave.
#
# Chinese with the toolbar flow, as a collection is gathered (collection.test.sh). In that flow
# Enter is the toolbar's copy; a collection shows the same toolbar whatever the flow and resuming
# it changes no setting, so there too the Enter puts the selection on the clipboard and adds
# nothing to the collection's folder.
. "$(dirname "$0")/lib.sh"

paint_desktop
write_settings '{"onboarded":true,"language":"zh-CN","captureFlow":"toolbar","copyAfterCapture":false}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

SHOWN=0
overlays_up() {  # WHAT
  wait_for 30 both_shown_more_than "$SHOWN" || fail "$1 showed no overlays on both monitors"
  SHOWN=$((SHOWN + 1))
  wait_for 10 overlay_on 0 || fail "$1 left no overlay on the first monitor"
}
copies_the_drag() {  # WHAT X Y W H
  local what=$1 x=$2 y=$3 w=$4 h=$5
  xdotool mousemove "$x" "$y" mousedown 1 mousemove $((x + w / 2)) $((y + h / 2)) mousemove $((x + w)) $((y + h)) mouseup 1
  xdotool key Return
  wait_for 20 clip_png || fail "the Enter after a drag in $what copied nothing"
  "$PAINT" check "$WORK/clip.png" "$x" "$y" "$w" "$h" || fail "the Enter in $what copied other pixels than the drag's"
  wait_for 10 overlays_parked || fail "the overlays stayed after the copy in $what"
}

# --- a. The tray menu's capture entry: its first item, 60 px below the menu's top edge (284 px
# wide, centred on the click's x, its bottom 8 px above the click). The drag is made on the other
# monitor than the pointer's at the start.
wait_for 20 tray_item_name || fail "no notification-area item on the bus"
ITEM=$(tray_item_name)

what="a capture from the tray menu"
clip_text "before $what"
gdbus call --session --dest "$ITEM" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.ContextMenu 1000 1070 >/dev/null || fail "the item did not take the click"
wait_for 20 tray_menu_open || fail "the right click did not open the menu"
tray_menu_open
xdotool mousemove 1000 $((MENU_TOP + 60)) click 1
wait_for 10 tray_menu_closed || fail "the menu did not close on its capture entry"
overlays_up "$what"
copies_the_drag "$what" 2300 300 400 300

# --- b. "继续截图" on a collection's toolbar window (collection.test.sh): the hot key, a selection,
# "多图整理" and "继续截图" on the overlay gather the first picture; the toolbar window comes up at
# the primary monitor's centre, its "继续截图" 161,33 inside it. The drag is made on the pointer's
# monitor, away from the window's place.
COLLECTED="$XDG_CACHE_HOME/pavolkin/collection"
holds() { [ "$(find "$COLLECTED" -name '*.png' 2>/dev/null | wc -l)" -eq "$1" ]; }
bar_id() { xdotool search --name '^Glimmora · 多图整理$' 2>/dev/null | sed -n 1p; }
bar_mapped() { local id; id=$(bar_id) && [ -n "$id" ] && xwininfo -id "$id" | grep -q 'IsViewable'; }

xdotool mousemove 1700 1000
xdotool key ctrl+shift+2
overlays_up "the hot key"
xdotool mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 700 500 mouseup 1
ORIGIN_X=0 ORIGIN_Y=0
wait_for 10 blue 861 536 || fail "the overlay toolbar did not show below the selection"
click_until 478 536 blue 612 602
click_until 475 590 holds 1
wait_for 10 overlays_parked || fail "the overlays stayed after the first picture was added"
wait_for 20 bar_mapped || fail "the toolbar window did not show"

what="a capture resumed from a collection toolbar window"
clip_text "before $what"
origin_of '^Glimmora · 多图整理$' || fail "the toolbar window is not on the desktop"
toggle_until 161 33 both_shown_more_than "$SHOWN"
SHOWN=$((SHOWN + 1))
wait_for 10 overlay_on 0 || fail "$what left no overlay on the first monitor"
ORIGIN_X=0 ORIGIN_Y=0
copies_the_drag "$what" 1000 150 300 200
holds 1 || fail "the Enter in $what changed the collection"
echo "capture starts: ok"
