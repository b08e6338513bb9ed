# The scrolling capture tests' viewer, overlay and toolbar helpers; sourced after lib.sh.
. "$(dirname "${BASH_SOURCE[0]}")/colour_run.sh"

VIEWER=${4:-$(dirname "$PAINT")/scroll_viewer}
PICTURE="$WORK/picture.png"
VW=600 VH=500

# --- the viewer ------------------------------------------------------------------------------

start_viewer() {
  "$VIEWER" --at 300 150 --viewport $VW $VH --png "$PICTURE" > "$WORK/viewer.log" 2>&1 &
  APP_PIDS+=($!)
  wait_for 20 grep -q '^ready ' "$WORK/viewer.log" || fail "the viewer did not show"
  VIEW_ID=$(awk '/^ready /{print $2; exit}' "$WORK/viewer.log")
  local info; info=$(xwininfo -id "$VIEW_ID")
  VX=$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")
  VY=$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")
}
offsets_seen() { grep -c '^offset ' "$WORK/viewer.log" || true; }
has_offsets() { [ "$(offsets_seen)" -ge "$1" ]; }
last_offset() { awk '/^offset /{o=$2} END{print o+0}' "$WORK/viewer.log"; }

# --- the capture overlay ---------------------------------------------------------------------

SHOWN=0  # how many times each overlay was shown so far
open_overlay() {
  xdotool mousemove 1700 1000
  xdotool key ctrl+shift+2
  capture_and_wait "$SHOWN"
  SHOWN=$((SHOWN + 1))
}

# The overlay's toolbar lies 10 px below the selection, 52 high, with "复制" (its only blue
# button) at its right end. From that button leftwards: pin, save and cancel (36 wide each, 2 px
# apart), a divider (1 px with 2 px on either side), then the toolbox button, 36 wide. Its menu
# opens above the button, 8 px away, 6 px padding and 32 px items: "Captura con desplazamiento"
# is the second, centred 63 px above the toolbar's top.
menu_open() {  # X ROW: the menu's light panel around x in that row (the selection shows noise)
  local at; at=$(colour_run "$2" light) && [ -n "$at" ] && [ "$at" -le "$1" ] && [ "$at" -ge $(($1 - 150)) ]
}
scroll_started() { frame_up || overlays_parked; }
choose_scroll_capture() {  # X Y W H: select that rectangle and start a scrolling capture on it
  local x=$1 y=$2 w=$3 h=$4
  xdotool mousemove "$x" "$y" mousedown 1 mousemove $((x + w / 2)) $((y + h / 2)) mousemove $((x + w)) $((y + h)) mouseup 1
  local bar_top=$((y + h + 10)) copy_left="" end=$((SECONDS + 15))
  until copy_left=$(colour_run $((bar_top + 26)) blue) && [ -n "$copy_left" ]; do
    [ $SECONDS -lt $end ] || { import -window root "$WORK/no-toolbar.png"; fail "the overlay toolbar did not show below the selection"; }
    sleep 0.1
  done
  local box_x=$((copy_left - 141)) item_y=$((bar_top - 63))
  end=$((SECONDS + 15))
  until menu_open "$box_x" "$item_y"; do
    [ $SECONDS -lt $end ] || { import -window root "$WORK/no-menu.png"; fail "the toolbox menu did not open"; }
    xdotool mousemove "$box_x" $((bar_top + 26)) click 1
    if wait_for 2 menu_open "$box_x" "$item_y"; then break; fi
  done
  xdotool mousemove "$box_x" "$item_y" click 1
  wait_for 10 scroll_started || { import -window root "$WORK/no-scroll.png"; fail "\"Captura con desplazamiento\" started no scrolling capture"; }
  wait_for 10 frame_up || fail "$(count_named '选区边框') border windows, expected 4"
  wait_for 10 overlays_parked || fail "the overlays stayed on screen during the scrolling capture"
}

# --- the scroll capture's windows ------------------------------------------------------------

count_named() { xdotool search --name "^$1\$" 2>/dev/null | wc -l; }
frame_up() { [ "$(count_named '选区边框')" -eq 4 ]; }
frame_gone() { [ "$(count_named '选区边框')" -eq 0 ] && [ "$(count_named '选区标记')" -eq 0 ]; }
toolbar_id() { xdotool search --name '^准备滚动$' 2>/dev/null | sed -n 1p; }
geometry_of() {  # ID: sets GX GY GW GH (absolute); fails when the window is gone
  local info; info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  GX=$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")
  GY=$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")
  GW=$(awk '/Width:/{print $2}' <<<"$info")
  GH=$(awk '/Height:/{print $2}' <<<"$info")
}
title_is() { [ "$(xdotool getwindowname "$1" 2>/dev/null)" = "$2" ]; }

# Items at scale 1 relative to the toolbar's left: from x = 6, a gap of 2 after every item and 6
# more before items 1 and 4. Sets LEFT[i] and RIGHT[i] (exclusive).
layout_items() {  # WIDTH0 ... WIDTH6
  local u=0 i=0 w
  LEFT=() RIGHT=()
  for w in "$@"; do
    { [ $i -eq 1 ] || [ $i -eq 4 ]; } && u=$((u + 6))
    LEFT[i]=$((6 + u)) RIGHT[i]=$((6 + u + w))
    u=$((u + w + 2)) i=$((i + 1))
  done
}

toolbar_in_place() { TB=$(toolbar_id) && [ -n "$TB" ] && geometry_of "$TB" && [ "$GX,$GY,$GW,$GH" = "$WANT_TOOLBAR" ]; }
# The toolbar below the selection, right-aligned with it, T × 48; sets TB, TX, TY.
check_toolbar() {  # SEL_X SEL_Y SEL_W SEL_H T
  wait_for 10 bash -c "xdotool search --name '^准备滚动\$' >/dev/null" || fail "no toolbar window named 准备滚动"
  # The last capture's toolbar may still be on its way out under load; two that stay are a fault.
  wait_for 10 bash -c "[ \$(xdotool search --name '^准备滚动\$' 2>/dev/null | wc -l) -eq 1 ]" ||
    fail "more than one toolbar window: $(for w in $(xdotool search --name '^准备滚动$'); do
      xwininfo -id "$w" | grep -E 'Window id|upper-left|Map State' | tr -s ' \n' ' '; echo; done)"
  # The one found may be the last capture's, gone a moment later: ask again until one stands in
  # its place.
  WANT_TOOLBAR="$(($1 + $3 - $5)),$(($2 + $4 + 8)),$5,48"
  wait_for 10 toolbar_in_place || fail "toolbar ${TB:-(none)} at ${GX:-?},${GY:-?},${GW:-?},${GH:-?} (x,y,w,h), expected $WANT_TOOLBAR"
  TX=$GX TY=$GY
}

# Hovering each item's first column names the toolbar after it; its first column past the item
# (exclusive right edge) lies on no item and names it "Glimmora".
check_items() {  # LABEL0 ... LABEL6 (LEFT and RIGHT set)
  local i=0 label
  for label in "$@"; do
    xdotool mousemove $((TX + LEFT[i])) $((TY + 24))
    wait_for 5 title_is "$TB" "$label" ||
      fail "item $i at x+${LEFT[i]}: toolbar named '$(xdotool getwindowname "$TB")', expected '$label'"
    xdotool mousemove $((TX + RIGHT[i])) $((TY + 24))
    wait_for 5 title_is "$TB" "Glimmora" ||
      fail "x+${RIGHT[i]} past item $i: toolbar named '$(xdotool getwindowname "$TB")', expected 'Glimmora'"
    i=$((i + 1))
  done
}
click_item() { xdotool mousemove $((TX + (LEFT[$1] + RIGHT[$1]) / 2)) $((TY + 24)) click 1; }

# Slow notches: each waits for the viewer to show its new rows, and the sampler (every 150 ms)
# is given time to take a frame at each position. The guidance window is made once the first
# frame was grabbed: a notch before that would move the top of the result.
scroll_notches() {  # N (the pointer over the selection)
  wait_for 10 bash -c "xdotool search --name '^Glimmora scroll guidance\$' >/dev/null 2>&1" ||
    fail "no guidance window: sampling did not start"
  local i base; base=$(offsets_seen)
  for i in $(seq "$1"); do
    xdotool click 5
    wait_for 5 has_offsets $((base + i)) || fail "the viewer did not scroll on notch $i"
    sleep 0.4
  done
}

# After an ending: no capture window is left, and the hot key starts a new capture.
ended_and_restartable() {  # WHAT
  wait_for 10 frame_gone || fail "capture windows stayed after $1"
  ! xwininfo -id "$TB" >/dev/null 2>&1 || fail "the toolbar stayed after $1"
  open_overlay
  press_until 20 Escape overlays_parked || fail "Escape did not park the new capture's overlays after $1"
}
