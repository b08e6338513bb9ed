#!/usr/bin/env bash
# "Abrir la carpeta" in the tray menu when the save folder cannot be opened: the menu has already
# gone by then, so the failure comes up in an error box of its own, and the program carries on.
. "$(dirname "$0")/lib.sh"

# A regular file where the save folder's parent should be: the folder can never be made.
printf 'x' > "$WORK/archivo"
write_settings "{\"onboarded\":true,\"saveDirectory\":\"$WORK/archivo/capturas\"}"
start_app
wait_for 30 app_ready || fail "the program did not start"

wait_for 20 tray_item_name || fail "no notification-area item on the bus"
ITEM=$(tray_item_name)

error_box() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE | grep _NET_WM_WINDOW_TYPE_DIALOG >/dev/null && return 0
  done
  return 1
}

gdbus call --session --dest "$ITEM" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.ContextMenu 1000 1070 >/dev/null || fail "the item did not take the click"
wait_for 20 tray_menu_open || fail "the right click did not open the menu"
tray_menu_open
# "Abrir la carpeta" is the second item: 100 px below the menu's top edge.
xdotool mousemove 930 $((MENU_TOP + 100)) click 1
wait_for 10 tray_menu_closed || fail "the menu did not close on its item"
wait_for 20 error_box || fail "the failure to open the folder was not shown"
[ ! -e "$WORK/archivo/capturas" ] || fail "something was made under the file"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended"
echo "tray folder: ok"
