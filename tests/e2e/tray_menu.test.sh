#!/usr/bin/env bash
# The tray menu at a desktop with a window manager: a right click on the icon opens it above the
# click, and it takes the keyboard and the pointer; Escape, a click elsewhere and a second right
# click each close it and give the keys back to the program beneath; every later right click
# opens it again.
. "$(dirname "$0")/lib.sh"

paint_desktop
start_key_sink
write_settings '{"onboarded":true}'
start_app
wait_for 30 app_ready || fail "the program did not start"

wait_for 20 tray_item_name || fail "no notification-area item on the bus"
ITEM=$(tray_item_name)
right_click_icon() {
  gdbus call --session --dest "$ITEM" --object-path /StatusNotifierItem \
    --method org.kde.StatusNotifierItem.ContextMenu 1000 1070 >/dev/null || fail "the item did not take the click"
}
# A right click within 300 ms of the menu hiding itself belongs to that same dismissal.
settle() { sleep 0.4; }

right_click_icon
wait_for 20 tray_menu_open || fail "the first right click did not open the menu"
xdotool key Escape
wait_for 10 tray_menu_closed || fail "Escape did not close the menu"
sink_never_got Escape
keys_come_back a "Escape on the menu"

settle
right_click_icon
wait_for 10 tray_menu_open || fail "the menu did not open again after Escape"
xdotool mousemove 300 300 click 1
wait_for 10 tray_menu_closed || fail "a click elsewhere did not close the menu"
keys_come_back b "a click outside the menu"

settle
right_click_icon
wait_for 10 tray_menu_open || fail "the menu did not open again after a click elsewhere"
right_click_icon
wait_for 10 tray_menu_closed || fail "a second right click did not close the menu"
keys_come_back c "a second right click"

settle
right_click_icon
wait_for 10 tray_menu_open || fail "the menu did not open once more"
xdotool key Escape
wait_for 10 tray_menu_closed || fail "Escape did not close the menu the second time"
keys_come_back d "the last Escape"
echo "tray menu: ok"
