# The capture whose page is slow to get to an Escape, shared by the tests that load it more or
# less: a whole monitor selected, BOXES boxes of the mosaic tool drawn over all of it (each one
# more whole-screen mosaic for the page to work out at every change), then Escape, whose meaning
# for the page is to drop the tool. The program runs on two cores; from the last box on, busy
# loops pinned to the same two make the page take seconds over its work. Sourced after lib.sh.
# Six boxes: with four, the page's longest stretch of work stayed under a second on the machine
# this was written on, even beside ten loops, and so the capture was never at stake.
BOXES=6

# The desktop, the program beneath, and the program itself on its two cores.
slow_page_start() {
  paint_desktop
  start_key_sink
  write_settings '{"onboarded":true,"language":"es","theme":"claro","copyAfterCapture":false}'
  # The loops below are pinned to the program's two cores too.
  start_app_on_two_cores --crono
  wait_for 30 app_ready || fail "the program did not start"
  wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"
}

LOAD_PIDS=()
load_with() {  # LOOPS
  local i
  for ((i = 0; i < $1; i++)); do
    taskset -c "$CORES" bash -c 'while :; do :; done' &
    LOAD_PIDS+=($!) APP_PIDS+=($!)
  done
}
unload() { [ "${#LOAD_PIDS[@]}" -eq 0 ] || kill "${LOAD_PIDS[@]}" 2>/dev/null || true; LOAD_PIDS=(); }

# The x of the first run of at least 8 pixels of COLOUR on row Y of the left monitor; the desktop's
# picture changes colour at every pixel, so only a bar of the page's has such a run.
run_start() {  # Y COLOUR
  import -window root -crop "1920x1+0+$1" -depth 8 txt:- |
    sed -n 's/^\([0-9]*\),0: .*\(#[0-9A-F]\{6\}\).*/\1 \2/p' |
    awk -v want="$2" '!found { if ($2 == want) { if (n++ == 0) s = $1; if (n == 8) { print s; found = 1 } } else n = 0 }'
}

# The left end of the bar whose top edge is at TOP: its row 2 px down holds nothing but the bar's
# colour, from 6 px in (its corners are rounded).
bar_left() {  # TOP
  local s
  s=$(run_start $(($1 + 2)) "$BAR") && [ -n "$s" ] && echo $((s - 6))
}
# A whole monitor selected puts the toolbar inside it, 10 px over its bottom edge: from y 1018,
# 52 px high, centred. Row 1030 runs across its buttons' backgrounds, above their icons: the bar's
# own colour but where a button is pressed (or under the pointer, which is kept away). Its tool
# buttons (36 px, 2 px apart) start 9 px in; the mosaic tool is the fourth.
BAR_ROW=1030
whole_monitor_toolbar() { BAR=$(pixel 960 1020) && BAR_LEFT=$(bar_left 1018) && [ "$BAR_LEFT" -lt 700 ]; }
# The tool's options bar stands 102 px over the toolbar, 40 px high, centred; its first choices
# are the rectangular mosaic and the brush (32 px, 4 px apart, the first 7 px in). Row 923 crosses
# them above their icons.
OPTIONS_ROW=923
options_shown() { OPTIONS_LEFT=$(bar_left 916) && [ "$OPTIONS_LEFT" -lt 900 ]; }
# A button under the pointer has the colour of a pressed one, and the page may not have seen the
# pointer leave yet: what a click chose is told by what it changed elsewhere too.
mosaic_chosen() { options_shown && [ "$(pixel "$MOSAIC_X" "$BAR_ROW")" != "$BAR" ]; }
mosaic_dropped() { [ "$(pixel "$MOSAIC_X" "$BAR_ROW")" = "$BAR" ]; }
boxes_chosen() {
  [ "$(pixel $((OPTIONS_LEFT + 57)) "$OPTIONS_ROW")" = "$BAR" ] && [ "$(pixel $((OPTIONS_LEFT + 22)) "$OPTIONS_ROW")" != "$BAR" ]
}

# A few spots of the picture, away from the bars and the magnifier.
spots() { echo "$(pixel 300 300)$(pixel 1000 700)$(pixel 1500 200)"; }
changed_from() { [ "$(spots)" != "$1" ]; }

# A click on a button of the page's, then the pointer out of its way: a button under the pointer
# shows the same colour as a pressed one.
choose_until() {  # X Y CONDITION...
  local x=$1 y=$2 n; shift 2
  for n in 1 2 3; do
    xdotool mousemove "$x" "$y" click 1 mousemove 1700 500
    if wait_for 10 "$@"; then return 0; fi
  done
  fail "clicking $x,$y did not lead to $*; $(under_pointer)"
}

shown=0
# One round: a capture, the boxes, the Escape beside LOOPS busy loops, and the checks.
slow_page_round() {  # LOOPS ROUND
  local what="with $1 busy loops, round $2" end
  clip_text "before the mosaic $what"
  xdotool mousemove 400 300 key ctrl+shift+2
  capture_and_wait "$shown"
  shown=$((shown + 1))
  wait_for 10 overlay_on 1 || fail "no overlay on the right monitor ($what)"
  xdotool key ctrl+a
  wait_for 20 whole_monitor_toolbar || fail "Ctrl+A brought up no toolbar of a whole monitor ($what)"
  MOSAIC_X=$((BAR_LEFT + 140))
  choose_until "$MOSAIC_X" "$BAR_ROW" mosaic_chosen
  choose_until $((OPTIONS_LEFT + 22)) 936 boxes_chosen
  # Each box starts 10 px further in, so that its blocks change every one of the picture. The
  # page is left to draw each before the next: a key can overtake the pointer's events on their
  # way to a page, and an Escape that got there first would make the later drags move the
  # selection instead. The loops run from the last box on, while the page works on it: every
  # round would take minutes if the whole of it ran beside them.
  local k before
  for ((k = 0; k < BOXES; k++)); do
    before=$(spots)
    [ "$k" -lt $((BOXES - 1)) ] || load_with "$1"
    xdotool mousemove $((1 + 10 * k)) $((1 + 10 * k)) mousedown 1 mousemove 1919 1079 mouseup 1
    [ "$k" -lt $((BOXES - 1)) ] || break
    wait_for 60 changed_from "$before" || fail "the page drew no mosaic box $((k + 1)) ($what)"
  done
  xdotool key Escape
  # However long the page takes to get to the Escape, the capture stays up meanwhile, and after.
  end=$((SECONDS + 60))
  until mosaic_dropped; do
    overlay_on 0 && overlay_on 1 || fail "Escape to a page still at work ended the capture ($what)"
    [ $SECONDS -lt $end ] || fail "the page never dropped the mosaic tool ($what)"
    sleep 0.2
  done
  end=$((SECONDS + 2))
  while [ $SECONDS -lt $end ]; do
    overlay_on 0 && overlay_on 1 || fail "the capture ended after the page dropped the tool ($what)"
    sleep 0.2
  done
  unload
  whole_monitor_toolbar || fail "the selection was lost with the tool ($what)"
  xdotool key Escape
  wait_for 30 overlays_parked || fail "Escape with no tool left did not leave the capture ($what)"
  [ "$(timeout 2 xclip -selection clipboard -o 2>/dev/null)" = "before the mosaic $what" ] ||
    fail "the capture left by Escape put something on the clipboard ($what)"
}

# The rounds, and what no round may have left behind.
slow_page_rounds() {  # LOOPS ROUNDS
  local r
  for ((r = 1; r <= $2; r++)); do slow_page_round "$1" "$r"; done
  ! grep -q "no responde" "$WORK/app.log" || fail "the program took a page at work for one that does not answer"
  sink_never_got Escape
}
