#!/usr/bin/env bash
# The program's memory over many captures: after ordinary use, the hot key and Escape are pressed
# for 150 capture/Escape cycles, each one waited for (both overlays painted, then both parked).
# The ordinary use does once each what a user does between captures, through the windows a user
# meets, each window waited for until it has come and until it has gone: the settings window
# opened by a second launch with --settings and closed; a selection copied to the clipboard; a
# selection pinned with A and the pin closed with Escape; text read with T from a selection of a
# line of text (shown on the desktop for that step only) and the result window closed; a
# selection taken into a scrolling capture from the toolbox and handed to the editor with
# "编辑", and the editor closed. After cycles 5, 50 and 150, once the program has rested (REST),
# PSS, RSS and USS are printed for every process of the program's tree (the main process
# and each WebKit process, named by its command) from /proc/PID/smaps_rollup, with the tree's
# total. Nothing is asserted.
#   CYCLES  how many cycles (150 by default); figures come after 5, 50 and the last
#   PAUSE   seconds between cycles (0.3 by default)
#   REST    seconds of rest before each weighing (50 by default: after 20 s at rest the program
#           gives back the free pages a burst of captures kept, and overlays that have shown a
#           capture are built afresh then, which is work followed by another rest; the screens
#           kept for the next capture go back only after five minutes without one)
#   KEEP    keep the work folder (the program's output and timing log)
#   SMAPS   a folder where each process's /proc/PID/smaps is copied at every weighing, for a
#           look by mapping (bench/smaps_by_mapping.sh)
#   scripts/services run -- bench/memory_cycles.sh build/glimmora
set -euo pipefail
APP=${1:?usage: memory_cycles.sh path/to/glimmora}
CYCLES=${CYCLES:-150}
APP_KEY=ctrl+shift+2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/program_lib.sh"

# The overlay pages mark "js-pintado-<monitor>" in the timing log once the frozen picture is on
# their canvas: the cycle's capture has been shown in full.
painted() { local n; n=$(grep -c $'\tjs-pintado-'"$1"'$' "$CRONO_LOG" 2>/dev/null) || true; echo "${n:-0}"; }
painted_beyond() { [ "$(painted 0)" -gt "$1" ] && [ "$(painted 1)" -gt "$2" ]; }
# The hot key until both overlays have painted; a press that came while the last capture was
# still closing may have been taken for nothing.
capture() {
  local b0 b1 tries
  b0=$(painted 0) b1=$(painted 1)
  for tries in 1 2 3; do
    xdotool mousemove 400 300 key "$APP_KEY"
    until_true 10 painted_beyond "$b0" "$b1" && return 0
  done
  echo "the hot key showed no capture on both monitors" >&2
  exit 1
}

weigh() {  # CYCLE
  local p cmd rollup pss rss uss total_pss=0 total_rss=0 total_uss=0
  echo "after cycle $1:"
  printf '  %-8s %-28s %9s %9s %9s\n' pid command "PSS MiB" "RSS MiB" "USS MiB"
  for p in $(tree_of "$PID"); do
    [ -d "/proc/$p" ] || continue  # ended since the tree was listed
    cmd=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | awk '{ n = split($1, a, "/"); $1 = a[n]; print }')
    if ! rollup=$(cat "/proc/$p/smaps_rollup" 2>/dev/null) || [ -z "$rollup" ]; then
      printf '  %-8s %-28.28s %s\n' "$p" "$cmd" "(its figures cannot be read)"
      continue
    fi
    read -r pss rss uss < <(awk '/^Pss:/{p=$2} /^Rss:/{r=$2} /^Private_(Clean|Dirty):/{u+=$2} END{print p + 0, r + 0, u + 0}' <<<"$rollup")
    printf '  %-8s %-28.28s %9.1f %9.1f %9.1f\n' "$p" "$cmd" "$(awk -v k="$pss" 'BEGIN{print k / 1024}')" \
      "$(awk -v k="$rss" 'BEGIN{print k / 1024}')" "$(awk -v k="$uss" 'BEGIN{print k / 1024}')"
    total_pss=$((total_pss + pss)) total_rss=$((total_rss + rss)) total_uss=$((total_uss + uss))
    if [ -n "${SMAPS:-}" ]; then
      mkdir -p "$SMAPS"
      cat "/proc/$p/smaps" >"$SMAPS/cycle$1-$p-${cmd%% *}.smaps" 2>/dev/null || true
    fi
  done
  printf '  %-8s %-28s %9.1f %9.1f %9.1f\n' "" "the tree" "$(awk -v k="$total_pss" 'BEGIN{print k / 1024}')" \
    "$(awk -v k="$total_rss" 'BEGIN{print k / 1024}')" "$(awk -v k="$total_uss" 'BEGIN{print k / 1024}')"
  TOTALS+=("cycle $1: PSS $(awk -v k="$total_pss" 'BEGIN{printf "%.1f", k / 1024}') MiB, RSS $(awk -v k="$total_rss" 'BEGIN{printf "%.1f", k / 1024}') MiB, USS $(awk -v k="$total_uss" 'BEGIN{printf "%.1f", k / 1024}') MiB")
}

paint_desktop
start_program --crono
sleep "${SETTLE:-5}"

fail() { echo "$*" >&2; exit 1; }
# A drag from (X, Y) over W x H, with a stop on the way as a hand makes; the page is given a
# moment to take the release before a key comes.
drag() {  # X Y W H
  xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) \
    mousemove $(($1 + $3)) $(($2 + $4)) mouseup 1
  sleep 0.3
}
# A window of the program is mapped outside the desktop while its page paints: only one standing
# on the desktop has been shown to the user.
visible_on_desktop() {  # NAME-PATTERN: prints the first such window
  local id x y w h info
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/.*Width: *//p' <<<"$info") h=$(sed -n 's/.*Height: *//p' <<<"$info")
    if [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 3840 ] && [ $((y + h)) -le 1080 ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
shown() { visible_on_desktop "$1" >/dev/null; }
gone() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# A pin is a window of the selection's place and size (the overlays are 1920 wide).
pin_at() {  # X Y W H
  local id info
  for id in $(xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q "Absolute upper-left X:  $1\$" <<<"$info" && grep -q "Absolute upper-left Y:  $2\$" <<<"$info" &&
      grep -q "Width: $3\$" <<<"$info" && grep -q "Height: $4\$" <<<"$info" && return 0
  done
  return 1
}
pin_gone() { ! pin_at "$@"; }

# The overlay's toolbar lies 10 px below the selection, 52 high, its blue copy button at its right
# end; the toolbox button stands 141 px left of that button's left edge whatever the language,
# and its menu's second item, "Captura con desplazamiento", 63 px above the toolbar's top.
. "$HERE/../tests/e2e/colour_run.sh"
menu_open() {  # X ROW: the menu's light panel around x in that row
  local at
  at=$(colour_run "$2" light) && [ -n "$at" ] && [ "$at" -le "$1" ] && [ "$at" -ge $(($1 - 150)) ]
}
# The scrolling capture's own windows: four border windows, its toolbar (named after the item
# under the pointer, "准备滚动" before any) and, once the first frame was taken, the guidance.
count_named() { xdotool search --name "^$1\$" 2>/dev/null | wc -l; }
frame_up() { [ "$(count_named '选区边框')" -eq 4 ]; }
frame_gone() { [ "$(count_named '选区边框')" -eq 0 ]; }
scroll_started() { frame_up || overlays_parked; }
first_frame_taken() { xdotool search --name '^Glimmora scroll guidance$' >/dev/null 2>&1; }
scroll_capture() {  # X Y W H, selected on the overlays shown
  local bar_top=$(($2 + $4 + 10)) copy_left="" box_x item_y
  drag "$@"
  until_true 15 eval 'copy_left=$(colour_run $((bar_top + 26)) blue) && [ -n "$copy_left" ]' ||
    fail "the overlay's toolbar did not show below the selection"
  box_x=$((copy_left - 141)) item_y=$((bar_top - 63))
  until_true 15 eval 'menu_open "$box_x" "$item_y" ||
    { xdotool mousemove "$box_x" $((bar_top + 26)) click 1; until_true 2 menu_open "$box_x" "$item_y"; }' ||
    fail "the toolbox menu did not open"
  xdotool mousemove "$box_x" "$item_y" click 1
  until_true 10 scroll_started && until_true 10 frame_up && until_true 10 overlays_parked ||
    fail "\"Captura con desplazamiento\" started no scrolling capture"
  until_true 10 first_frame_taken || fail "the scrolling capture took no frame"
}
# The editor's page names its window after the capture's size once it has the capture.
editor_loaded() { xdotool search --onlyvisible --name '^pavolkin · .* · [0-9]+ × [0-9]+$' >/dev/null 2>&1; }

# Ordinary use first, each step through the windows a user meets, each window waited for until
# it has come and until it has gone: a step left half done would leave other figures than a
# user's. The settings window, opened through the running instance and closed as its close
# button would; a selection copied to the clipboard; a selection pinned, and the pin closed
# with Escape.
"$APP" --settings >>"$WORK/app.log" 2>&1 || fail "the launch with --settings failed"
settings_window() { xdotool search --onlyvisible --name '^Glimmora' 2>/dev/null | sed -n 1p; }
until_true 30 test -n "$(settings_window)" || fail "the settings window did not open"
sleep 2
"$PAINT" close "$(settings_window)"
until_true 10 test -z "$(settings_window)" || fail "the settings window did not close"

clipboard_text glimmora-bench || fail "the clipboard took no text"
capture
drag 100 120 200 150
press_until 20 Return clipboard_png "$WORK/clip.png" || fail "the copied selection did not reach the clipboard"
until_true 10 overlays_parked || fail "the overlays stayed after the copy"

capture
drag 100 120 200 150
press_until 20 a pin_at 100 120 200 150 || fail "A showed no pin of the selection"
until_true 10 overlays_parked || fail "the overlays stayed after pinning"
sleep 1
# The pin holds the focus; a press that came before its page listened is pressed again.
press_until 20 Escape pin_gone 100 120 200 150 || fail "Escape did not close the pin"

# Text recognition needs text on the desktop: a line of it, black on white, for the time of the
# reading; the gradients come back after it. T on the selection shows the result window,
# closed as its close button would.
convert -size 3840x1080 xc:white -font DejaVu-Sans -pointsize 32 -fill black \
  -draw "text 100,200 'Invoice 12345 total 678.90'" "$WORK/text.png" || fail "the picture of text was not made"
paint_desktop "$WORK/text.png"
capture
drag 70 150 650 75
press_until 30 t shown '^Glimmora$' || fail "T showed no result window"
until_true 10 overlays_parked || fail "the overlays stayed after the text was read"
sleep 2
# A T pressed again while a slow reading ran opens a second result window: each one goes.
results_closed() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Glimmora$' 2>/dev/null); do "$PAINT" close "$id" || true; done
  until_true 2 gone '^Glimmora$'
}
until_true 10 results_closed || fail "the result window did not close"
paint_desktop

# The editor, as the scrolling capture's "编辑" hands its picture over (the first frame is a
# picture already); closed as its close button would, which discards its session.
capture
scroll_capture 300 200 600 400
toolbar=$(xdotool search --name '^准备滚动$' 2>/dev/null | sed -n 1p)
[ -n "$toolbar" ] || fail "the scrolling capture showed no toolbar"
eval "$(xdotool getwindowgeometry --shell "$toolbar")"
edit_clicked() { xdotool mousemove $((X + 22)) $((Y + 24)) click 1; until_true 3 shown '^pavolkin · '; }
until_true 20 edit_clicked || fail "\"编辑\" opened no editor"
until_true 10 frame_gone || fail "the scrolling capture stayed after \"编辑\""
until_true 30 editor_loaded || fail "the editor did not load its capture"
sleep 2
"$PAINT" close "$(visible_on_desktop '^pavolkin · ')"
until_true 10 gone '^pavolkin · ' || fail "the editor did not close"

echo "ordinary use: settings opened and closed; a 200x150 selection copied; a 200x150 selection" \
  "pinned and the pin closed; text read from a 650x75 selection and its result window closed;" \
  "a 600x400 scrolling capture opened in the editor and the editor closed"

TOTALS=()
for i in $(seq "$CYCLES"); do
  capture
  press_until 20 Escape overlays_parked || { echo "Escape left an overlay on screen (cycle $i)" >&2; exit 1; }
  if [ "$i" = 5 ] || [ "$i" = 50 ] || [ "$i" = "$CYCLES" ]; then
    # The figures of a program at rest, as between a user's bursts of captures: it gives back
    # the free pages a burst kept once it has rested for 20 s, and again 20 s after the work
    # of a rest.
    sleep "${REST:-50}"
    weigh "$i"
  fi
  sleep "${PAUSE:-0.3}"
done
echo
echo "the tree's total:"
printf '  %s\n' "${TOTALS[@]}"
