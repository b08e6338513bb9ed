#!/usr/bin/env bash
# What a scrolling capture gives a collection, and the AI style chosen in both toolbars, in
# Chinese with a two-style catalog stored before start: the overlay's style picker lists both and
# saves the choice in settings.json; a scrolling capture's "多图整理" adds one picture of the
# stitched size to the collection folder and brings up the collection's toolbar window; the
# scrolling toolbar's style item shows the chosen style's name and its menu saves another one.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/scroll_lib.sh"

CONFIG="$XDG_CONFIG_HOME/com.oskan.pavolkin"
COLLECTED="$XDG_CACHE_HOME/pavolkin/collection"
mkdir -p "$CONFIG"
cat > "$CONFIG/style-catalog.json" <<'JSON'
{"version":2,"styles":[{"id":"minimal","revision":1,"name":{"en":"Minimal","es":"Minimalista","zh-CN":"极简"},"single_profile":"single_minimal_v1","multi_profile":"multi_minimal_v1","default_ratio":"auto"},{"id":"ink","revision":1,"name":{"en":"Ink wash","es":"Tinta","zh-CN":"水墨"},"single_profile":"single_ink_v1","multi_profile":"multi_ink_v1","default_ratio":"3:4"}]}
JSON
chosen_style() { grep -q "\"aiStyle\": *\"$1\"" "$CONFIG/settings.json"; }
pictures() { find "$COLLECTED" -name '*.png' 2>/dev/null | wc -l; }
holds() { [ "$(pictures)" -eq "$1" ]; }
bar_mapped() {
  local id; id=$(xdotool search --name '^Glimmora · 多图整理$' 2>/dev/null | sed -n 1p)
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'IsViewable'
}

start_viewer
write_settings '{"onboarded":true,"language":"zh-CN","captureFlow":"toolbar","copyAfterCapture":false}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

# 1. The overlay's style picker: its menu opens above the toolbar ("极简" ✓, then "水墨"), and
# choosing "水墨" saves it.
open_overlay
xdotool mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 700 500 mouseup 1
ORIGIN_X=0 ORIGIN_Y=0
wait_for 10 blue 861 536 || fail "the overlay toolbar did not show below the selection"
style_menu_open() { [ "$(pixel 700 486)" = "#FFFFFF" ] && [ "$(pixel 700 470)" = "#FFFFFF" ]; }
click_until 650 536 style_menu_open
click_until 580 486 chosen_style ink
press_until 20 Escape overlays_parked || fail "Escape did not park the overlays"

# 2. A scrolling capture's "多图整理": one picture of the stitched size in the collection folder,
# the capture's windows gone and the collection's toolbar window up.
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
check_toolbar "$VX" "$VY" $VW $VH 476
layout_items 32 88 100 124 32 32 32
xdotool mousemove $((VX + VW / 2)) $((VY + VH / 2))
scroll_notches 3
final=$(last_offset)
click_item 2
wait_for 20 holds 1 || fail "多图整理 added no picture to the collection"
wait_for 10 frame_gone || fail "the scrolling capture's windows stayed after 多图整理"
size=$(identify -format '%wx%h' "$(find "$COLLECTED" -name '*.png' | sed -n 1p)")
[ "$size" = "${VW}x$((final + VH))" ] || fail "the collected picture is $size, expected ${VW}x$((final + VH))"
wait_for 20 bar_mapped || fail "the collection's toolbar window did not show after the scrolling capture"

# 3. The scrolling toolbar's style item opens the style menu at the pointer, one 32 px row per
# style below 6 px of padding; "极简" saves the built-in style again and the menu goes.
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
check_toolbar "$VX" "$VY" $VW $VH 476
menu_up() { xdotool search --onlyvisible --name '^Glimmora style menu$' >/dev/null 2>&1; }
menu_gone() { ! menu_up; }
PX=$((TX + (LEFT[3] + RIGHT[3]) / 2)) PY=$((TY + 24))
end=$((SECONDS + 20))
until menu_up; do
  [ $SECONDS -lt $end ] || fail "the style item opened no menu"
  click_item 3
  if wait_for 3 menu_up; then break; fi
done
import -window root "$WORK/style-menu.png"
xdotool mousemove $((PX + 20)) $((PY + 6 + 16)) click 1
wait_for 10 chosen_style minimal || fail "choosing 极简 in the scrolling toolbar's menu did not save it"
wait_for 10 menu_gone || fail "the style menu stayed after the choice"
# Esc ends the capture; the collection's toolbar comes back.
xdotool mousemove $((VX + VW / 2)) $((VY + VH / 2))
press_until 20 Escape frame_gone || fail "Escape did not end the scrolling capture"
wait_for 20 bar_mapped || fail "the collection's toolbar window did not come back after the scrolling capture"
holds 1 || fail "the collection lost its picture"
kill -0 "$APP_PID" || fail "the program ended"
echo "styles and scroll: ok"
