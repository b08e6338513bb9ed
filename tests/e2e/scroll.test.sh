#!/usr/bin/env bash
# The scrolling capture end to end, over a viewer window that scrolls a tall picture of seeded
# noise 40 rows a wheel notch. A selection of its viewport on the capture overlay and the toolbox's
# "Captura con desplazamiento" bring up the blue frame (4 border and 8 marker windows, no shade
# without a compositor) and the toolbar below the selection, right-aligned with it, whose items
# sit where the layout puts them. Slow wheel notches and "完成并复制" put on the clipboard exactly
# the picture's rows from the top of the first frame to the last position. "保存" with the dialog
# cancelled keeps the image in its result window. Escape and a second launch with --cancel end a
# capture, and a new capture starts afterwards. In Spanish the toolbar is wider. Under a
# compositor the shade windows exist and let clicks through to the window beneath.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/scroll_lib.sh"

start_viewer
write_settings '{"onboarded":true,"language":"zh-CN","theme":"claro","copyAfterCapture":false}'
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

# 1. The viewport: frame, toolbar and its items; slow notches; "完成并复制".
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
# The markers are made after the border, which is all the step above waits for.
markers_up() { [ "$(count_named '选区标记')" -eq 8 ]; }
wait_for 10 markers_up || fail "$(count_named '选区标记') marker windows, expected 8"
[ "$(count_named '选区外阴影')" -eq 0 ] || fail "shade windows without a compositor"
check_toolbar "$VX" "$VY" $VW $VH 476
layout_items 32 88 100 124 32 32 32  # item 6 "完成并复制": [438, 470)
check_items "编辑" "AI 整理" "多图整理" "极简" "取消 / 关闭 · Esc" "保存" "完成并复制"
clip_text "before" || fail "could not put a text on the clipboard"
xdotool mousemove $((VX + VW / 2)) $((VY + VH / 2))
scroll_notches 12
final=$(last_offset)
[ "$final" -eq 480 ] || fail "the viewer stands at offset $final after 12 notches"
click_item 6
wait_for 20 clip_png || fail "完成并复制 put no PNG on the clipboard"
# A slow program (the sanitized build) may still be handing a large picture over when the first
# read gives up: read again until the whole picture has come, then say what differs.
clip_is_picture() { clip_png && "$VIEWER" check "$WORK/clip.png" "$PICTURE" 0 $VW $((final + VH)); }
wait_for 20 clip_is_picture || clip_is_picture ||
  fail "the clipboard does not hold picture rows 0 to $((final + VH))"
ended_and_restartable "完成并复制"

# 2. "保存" with the dialog cancelled: the image stays in its result window.
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
check_toolbar "$VX" "$VY" $VW $VH 476
xdotool mousemove $((VX + VW / 2)) $((VY + VH / 2))
scroll_notches 2
click_item 5
dialog_up() { xdotool search --onlyvisible --name "Guardar como" >/dev/null 2>&1; }
wait_for 20 dialog_up || fail "保存 opened no save dialog"
wid=$(xdotool search --onlyvisible --name "Guardar como" | sed -n 1p)
wait_for 10 bash -c "[ \"\$(xdotool getwindowfocus)\" = $wid ]" || fail "the save dialog did not get the focus"
xdotool key Escape
want="Glimmora · 长图 $VW × $((VH + 80))"
result_up() { xdotool search --onlyvisible --name "^$want\$" >/dev/null 2>&1; }
wait_for 20 result_up || fail "no window named '$want' after the cancelled dialog ($(xdotool search --name '长图' getwindowname %@ 2>/dev/null | tr '\n' ' '))"
frame_gone || fail "the capture windows stayed beside the result window"
# Closed as a user closes it: the window manager asks it to close.
res=$(xdotool search --onlyvisible --name "^$want\$" | sed -n 1p)
timeout 10 xdotool windowactivate --sync "$res" 2>/dev/null || true
wait_for 10 bash -c "[ \"\$(xdotool getwindowfocus)\" = $res ]" || fail "the result window did not get the focus"
xdotool key alt+F4
wait_for 10 bash -c "! xdotool search --name '长图' >/dev/null 2>&1" || fail "the result window stayed after closing it"
ended_and_restartable "closing the result window"

# 3. Escape ends a capture.
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
check_toolbar "$VX" "$VY" $VW $VH 476
xdotool key Escape
ended_and_restartable "Escape"

# 4. A second launch with --cancel ends a capture.
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
check_toolbar "$VX" "$VY" $VW $VH 476
"$APP" --cancel >>"$WORK/app.log" 2>&1 || fail "the launch with --cancel failed"
ended_and_restartable "--cancel"

# 5. In Spanish the toolbar is 554 wide, its items wider.
kill "$APP_PID"
wait_exit "$APP_PID" 20
[ "$EXIT_CODE" != timeout ] || fail "the program did not end on SIGTERM"
write_settings '{"onboarded":true,"language":"es","theme":"claro","copyAfterCapture":false}'
rm -f "$(CRONO_LOG)"; SHOWN=0
start_app --crono
wait_for 30 app_ready || fail "the program did not start again"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load after the restart"
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
check_toolbar "$VX" "$VY" $VW $VH 554
layout_items 32 114 152 124 32 32 32
check_items "Editar" "Ordenar IA" "Varias imágenes" "Minimalista" "Cancelar / Cerrar · Esc" "Guardar" "Terminar y copiar"
xdotool key Escape
ended_and_restartable "Escape in Spanish"

# 6. Under a compositor the shade exists and a click on it reaches the viewer beneath. The
# selection leaves a margin of the viewer outside it, under the shade.
xcompmgr > "$WORK/xcompmgr.log" 2>&1 &
CM_PID=$!
APP_PIDS+=("$CM_PID")
wait_for 10 bash -c "xdotool search --name '^xcompmgr\$' >/dev/null 2>&1" || fail "the compositor did not start"
open_overlay
choose_scroll_capture $((VX + 100)) $((VY + 60)) 400 300
wait_for 10 bash -c "[ \$(xdotool search --name '^选区外阴影\$' 2>/dev/null | wc -l) -eq 4 ]" ||
  fail "$(count_named '选区外阴影') shade windows under a compositor, expected 4"
clicks() { grep -c '^click 1 20 20$' "$WORK/viewer.log" || true; }
more_clicks_than() { [ "$(clicks)" -gt "$1" ]; }
shade_covers() {  # X Y: a shade window lies over that point
  local id
  for id in $(xdotool search --name '^选区外阴影$' 2>/dev/null); do
    geometry_of "$id" || continue
    [ "$1" -ge "$GX" ] && [ "$1" -lt $((GX + GW)) ] && [ "$2" -ge "$GY" ] && [ "$2" -lt $((GY + GH)) ] && return 0
  done
  return 1
}
# Asked until it holds, as the count above is: read once it failed on a loaded machine.
wait_for 10 shade_covers $((VX + 20)) $((VY + 20)) || fail "no shade window over the viewer outside the selection"
before=$(clicks)
xdotool mousemove $((VX + 20)) $((VY + 20)) click 1
wait_for 10 more_clicks_than "$before" || fail "a click on the shade did not reach the viewer beneath"
xdotool key Escape
ended_and_restartable "Escape under a compositor"
kill "$CM_PID" 2>/dev/null || true

kill -0 "$APP_PID" || fail "the program ended"
echo "scroll: ok"
