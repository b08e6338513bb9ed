#!/usr/bin/env bash
# The first start as a new user meets it: with no settings file the settings window opens on the
# welcome. A shortcut recorded there is grabbed at once and opens the overlays, the Windows key
# included: Super+Shift+S is grabbed as such, and a capital S typed in another program still
# reaches it. Taking Print Screen makes that key open them too and writes the takeover's value;
# "All set" saves the onboarding and starts the tour over the settings view, whose Print Screen
# switch gives the key back and removes the value again, and whose recorder takes the Windows key
# as well.
. "$(dirname "$0")/lib.sh"

# The page's texts, and so where its controls sit, follow the language.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES
CONFIG="$XDG_CONFIG_HOME/com.oskan.pavolkin"
STORE="$CONFIG/registro.json"
SETTINGS="$CONFIG/settings.json"

start_app --crono
# From the start on: the welcome's first frame on the desktop is its page (a spot of its margin),
# never the black of a window whose page has not painted yet.
first_colour_on_desktop 60 '^Glimmora' 820 330 || fail "no welcome window on a first start"
[ "$FIRST_COLOUR" != "#000000" ] || fail "the welcome window came on screen black"
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"
wait_for 30 window_visible '^Glimmora$' || fail "no welcome window on a first start"

dark() { local p; p=$(pixel "$1" "$2") && [ $((16#${p:1:2})) -lt 128 ] && [ $((16#${p:3:2})) -lt 128 ]; }
# The welcome's progress dots: the current one is a wide bar starting 12 px further per screen.
on_screen() { local l=$((25 + 12 * ($1 - 1))); blue "$l" 609 && ! blue $((l - 6)) 609; }
NEXT=(763 609)
next_to() {  # SCREEN: the footer's main button until that screen shows
  local end=$((SECONDS + 20))
  while [ $SECONDS -lt $end ]; do
    click_at "${NEXT[@]}"
    wait_for 2 on_screen "$1" && return 0
  done
  fail "the welcome did not reach screen $1"
}
stored() { grep -q "$1" "$SETTINGS" 2>/dev/null; }

# 1. A recorded shortcut is saved and grabbed.
origin_of '^Glimmora$' || fail "the welcome window has no geometry"
wait_for 20 on_screen 1 || fail "the welcome does not show its first screen"
# Keys that overtake the click that starts the recorder are typed into nothing: tried again.
recorded() { stored '"captureShortcut": "CmdOrCtrl+Alt+KeyK"'; }
end=$((SECONDS + 20))
until recorded; do
  [ $SECONDS -lt $end ] || fail "the recorded shortcut was not saved"
  click_at 623 285
  xdotool key ctrl+alt+k
  if wait_for 2 recorded; then break; fi
done
xdotool key ctrl+alt+k
capture_and_wait 0
xdotool key Escape
wait_for 10 overlays_parked || fail "Escape did not close the overlays"

# The web view never marks keys pressed with the Windows key as such; the recorder must still see
# it, or Super+Shift+S would be stored, and grabbed on the whole desktop, as Shift+S.
# record_shortcut X Y KEYS ACCELERATOR: click the recorder at X,Y and press KEYS until the
# accelerator is stored.
record_shortcut() {
  local x=$1 y=$2 keys=$3 want=$4 end=$((SECONDS + 20))
  until stored "\"captureShortcut\": \"$want\""; do
    [ $SECONDS -lt $end ] || fail "$keys was not recorded as $want ($(grep captureShortcut "$SETTINGS"))"
    click_at "$x" "$y"
    xdotool key "$keys"
    if wait_for 5 stored "\"captureShortcut\": \"$want\""; then break; fi
  done
}
record_shortcut 623 285 super+shift+s Super+Shift+KeyS
xdotool key super+shift+s
capture_and_wait 1
xdotool key Escape
wait_for 10 overlays_parked || fail "Escape did not close the overlays opened by Super+Shift+S"
# A capital S typed in another program is that program's: no grab takes it, nothing opens.
shown_before=$(shown_count 0)
start_key_sink 2500 400
xdotool key shift+s
wait_for 10 sink_got S || fail "a capital S typed in another program did not reach it"
[ "$(shown_count 0)" -eq "$shown_before" ] && overlays_parked || fail "a capital S opened the capture"

# 2. Print Screen taken on the third screen: the value is written and the key opens the overlays.
next_to 2
next_to 3
store_has_zero() { grep -q '"dword": 0' "$STORE" 2>/dev/null; }
click_at 272 240
wait_for 10 store_has_zero || fail "taking Print Screen wrote no value"
wait_for 10 stored '"printScreenCapture": true' || fail "taking Print Screen was not saved"
xdotool key Print
capture_and_wait 2
xdotool key Escape
wait_for 10 overlays_parked || fail "Escape did not close the overlays after Print"

# 3. "All set" saves the onboarding and opens the settings view with the tour.
next_to 4
click_at "${NEXT[@]}"
wait_for 10 stored '"onboarded": true' || fail "\"All set\" did not save the onboarding"
wait_for 10 window_visible '^Glimmora · Settings$' || fail "the settings view did not follow the welcome"
origin_of '^Glimmora · Settings$' || fail "the settings window has no geometry"
wait_for 10 dark 420 560 || fail "the tour did not start over the settings view"
xdotool key Escape
light() { ! dark 420 560; }
wait_for 10 light || fail "Escape did not close the tour"

# 4. The Print Screen switch of the keys tab gives the key back and removes the value.
switch_on() { blue 365 159; }
end=$((SECONDS + 20))
until switch_on; do
  [ $SECONDS -lt $end ] || fail "the keys tab does not show Print Screen switched on"
  click_at 233 63
  if wait_for 2 switch_on; then break; fi
done
click_at 372 159
store_lost_value() { ! grep -q PrintScreenKeyForSnippingEnabled "$STORE"; }
wait_for 10 store_lost_value || fail "switching Print Screen off left the value in place"
wait_for 10 stored '"printScreenCapture": false' || fail "switching Print Screen off was not saved"
switch_off() { ! switch_on; }
wait_for 10 switch_off || fail "the switch still shows Print Screen taken"

# 5. The recorder of the capture tab takes the Windows key too: Super+F5, not a bare F5.
click_at 133 63
record_shortcut 327 157 super+F5 Super+F5
xdotool key super+F5
capture_and_wait 3
xdotool key Escape
wait_for 10 overlays_parked || fail "Escape did not close the overlays opened by Super+F5"

# 6. The close button's red hover goes with the window: shown again while the pointer is elsewhere,
# the button looks plain.
origin_of '^Glimmora · Settings$' || fail "the settings window has no geometry"
red() { local p; p=$(pixel "$1" "$2") && [ $((16#${p:1:2})) -gt 160 ] && [ $((16#${p:3:2})) -lt 100 ]; }
plain() { ! red 805 10; }
settings_gone() { ! window_visible '^Glimmora · Settings$'; }
xdotool mousemove $((ORIGIN_X + 812)) $((ORIGIN_Y + 16)) sleep 0.1 mousemove $((ORIGIN_X + 813)) $((ORIGIN_Y + 16))
wait_for 10 red 805 10 || fail "the close button does not light red under the pointer"
xdotool click 1
wait_for 10 settings_gone || fail "the close button did not hide the settings window"
xdotool mousemove 3000 900
"$APP" --settings >>"$WORK/app.log" 2>&1 || fail "the launch with --settings failed"
wait_for 20 window_visible '^Glimmora · Settings$' || fail "the settings window did not come back"
origin_of '^Glimmora · Settings$' || fail "the settings window has no geometry"
wait_for 10 plain || fail "the close button came back red with the pointer elsewhere"
xdotool mousemove $((ORIGIN_X + 812)) $((ORIGIN_Y + 16)) sleep 0.1 mousemove $((ORIGIN_X + 813)) $((ORIGIN_Y + 16))
wait_for 10 red 805 10 || fail "the close button no longer lights red under the pointer"
echo "settings: ok"
