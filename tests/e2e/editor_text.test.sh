#!/usr/bin/env bash
# The editor's text field on a busy machine: sixteen letters typed 30 ms apart and a click on the
# picture at once place the whole text, though the web view may hand the click to the page before
# the last keys. The editor is opened from a scrolling capture's "Editar"; the program runs on
# two cores beside two busy loops. The field gets every key typed before the click (its text is
# read back through the clipboard), and the file exported then equals the one exported after the
# placed text was undone and placed again at the same spot from the settled field.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/scroll_lib.sh"

WORDS="Hola Mundo feliz"
SAVES="$WORK/saves"
mkdir -p "$SAVES"
start_viewer
write_settings "{\"onboarded\":true,\"language\":\"es\",\"theme\":\"claro\",\"copyAfterCapture\":false,\"saveDirectory\":\"$SAVES\"}"
start_app_on_two_cores --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
check_toolbar "$VX" "$VY" $VW $VH 554
layout_items 32 114 152 124 32 32 32
xdotool mousemove $((VX + VW / 2)) $((VY + VH / 2))
scroll_notches 1
click_item 0
EDITOR='^pavolkin · Editor · '
wait_for 30 window_visible "$EDITOR" || fail "\"Editar\" opened no editor"
wait_for 10 origin_of "$EDITOR" || fail "the editor is not on the desktop"
wid=$(xdotool search --onlyvisible --name "$EDITOR" | sed -n 1p)
wait_for 10 bash -c "[ \"\$(xdotool getwindowfocus)\" = $wid ]" || fail "the editor did not get the focus"

# The editor's layout at 1080 × 700 (from its client origin): the toolbar's row at y = 676 holds
# the text tool (blue while chosen), the text field (x 402 to 626; its left border turns blue while
# it has the focus) and undo; the panel's blue "Guardar" exports to the save folder. Export and undo
# are clicked, not keyed: the web view keeps clicks in order among themselves, not with keys.
ROW=676 TOOL_X=100 FIELD_X=514 BORDER_X=402 UNDO_X=724 SAVE_X=892 SAVE_Y=446
AT_X=200 AT_Y=300  # on the picture, with room for the text to its right
text_tool_on() { blue "$TOOL_X" $((ROW - 12)); }
toggle_until "$TOOL_X" "$ROW" text_tool_on
field_focused() { blue "$BORDER_X" "$ROW"; }
click_until "$FIELD_X" "$ROW" field_focused

# The field's whole text, read through the clipboard once a click has put the focus back in it (the
# keys typed after a press on the picture go to the editor's shortcuts).
field_holds() {
  click_at "$FIELD_X" "$ROW"
  xdotool key ctrl+a ctrl+c
  FIELD_TEXT=$(timeout 2 xclip -selection clipboard -o 2>/dev/null)
  [ "$FIELD_TEXT" = "$1" ]
}
exports() { find "$SAVES" -name '*.png' | wc -l; }
exported() { [ "$(exports)" -ge "$1" ]; }

busy() { taskset -c "$CORES" bash -c 'while :; do :; done' & LOAD_PIDS+=($!); APP_PIDS+=($!); }
LOAD_PIDS=()
busy; busy
xdotool type --delay 30 "$WORDS"
click_at "$AT_X" "$AT_Y"
FIELD_TEXT=
wait_for 20 field_holds "$WORDS" ||
  fail "the keys typed before the click on the picture did not all reach the field (it holds \"$FIELD_TEXT\")"
kill "${LOAD_PIDS[@]}"

click_at "$SAVE_X" "$SAVE_Y"
wait_for 30 exported 1 || fail "\"Guardar\" exported nothing"
first=$(find "$SAVES" -name '*.png' | sed -n 1p)
# The same text placed again from the settled field, at the same spot.
click_at "$UNDO_X" "$ROW"
click_at "$AT_X" "$AT_Y"
click_at "$SAVE_X" "$SAVE_Y"
wait_for 30 exported 2 || fail "the second \"Guardar\" exported nothing"
second=$(find "$SAVES" -name '*.png' ! -path "$first" | sed -n 1p)
differ=$(compare -metric AE "$first" "$second" null: 2>&1 || true)
[ "$differ" = 0 ] || fail "the text placed by the click differs from the field's whole text in $differ pixels"
