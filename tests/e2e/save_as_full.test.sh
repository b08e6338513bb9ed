#!/usr/bin/env bash
# "Save as" into a folder whose disk is full: the write fails after the dialog has closed, and
# the capture comes back on screen as it was (as after a cancelled dialog), with the error over
# it and the keyboard on it; a second "save as" into another folder keeps the selected pixels.
. "$(dirname "$0")/lib.sh"

# A full disk is a small tmpfs filled to the brim; mounting one needs the right to.
FULL="$WORK/full"
mkdir -p "$FULL"
if ! mount -t tmpfs -o size=256k,mode=0700 tmpfs "$FULL" 2>/dev/null; then
  echo "save_as_full: skipped, no right to mount a tmpfs here"
  exit 77
fi
trap 'report_unreported_end $? "$BASH_COMMAND"; umount "$FULL" 2>/dev/null || true; cleanup' EXIT
dd if=/dev/zero of="$FULL/filler" bs=4k >/dev/null 2>&1 || true

paint_desktop
start_key_sink
write_settings "{\"onboarded\":true,\"saveDirectory\":\"$FULL\",\"copyAfterCapture\":false}"
start_app --crono
wait_for 30 app_ready || fail "the program did not start"
wait_for 30 overlay_pages_loaded || fail "the overlay pages did not load at start-up"

# The overlay's error line: red, centred near the top of the monitor it was asked from.
red_at() {
  local p; p=$(import -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}') || return 1
  [ $((16#${p:1:2})) -gt 160 ] && [ $((16#${p:3:2})) -lt 90 ] && [ $((16#${p:5:2})) -lt 90 ]
}
error_shown() { red_at 960 83; }
dialog_up() { xdotool search --onlyvisible --name "Guardar como" >/dev/null 2>&1; }
dialog_gone() { ! dialog_up; }
dialog_focused() {
  local wid; wid=$(xdotool search --onlyvisible --name "Guardar como" | sed -n 1p)
  [ -n "$wid" ] && [ "$(xdotool getwindowfocus)" = "$wid" ]
}

xdotool mousemove 400 300
xdotool key ctrl+shift+2
capture_and_wait 0
xdotool mousemove 100 120 mousedown 1 mousemove 500 400 mousemove 1080 800 mouseup 1
! error_shown || fail "the error line was red before anything failed"

# 0. A cancelled dialog gives the capture back with its selection: "save as" still has one to save.
press_until 20 ctrl+s dialog_up || fail "the save dialog did not open"
wait_for 10 dialog_focused || fail "the save dialog did not get the focus"
xdotool key Escape
wait_for 10 dialog_gone || fail "Escape did not close the dialog"
wait_for 20 overlay_on 0 || fail "the capture did not come back after the cancelled dialog"

press_until 20 ctrl+s dialog_up || fail "the save dialog did not open after the cancel"
wait_for 10 dialog_focused || fail "the save dialog did not get the focus"
xdotool key Return
wait_for 10 dialog_gone || fail "the dialog stayed"

# 1. The failed write brings the capture back with its error, and no file is left behind.
wait_for 20 overlay_on 0 || fail "the capture did not come back after the failed write"
wait_for 20 error_shown || fail "no error is shown over the capture"
[ -z "$(find "$FULL" -name 'pavolkin-*' -print -quit)" ] || fail "the failed write left a file: $(ls -la "$FULL")"
# The keyboard is the overlay's again.
xdotool key q
sink_never_got q

# 2. The same selection saved into another folder.
OTHER="$WORK/other"
mkdir -p "$OTHER"
press_until 20 ctrl+s dialog_up || fail "the save dialog did not open a second time"
wait_for 10 dialog_focused || fail "the second save dialog did not get the focus"
# The name field takes a whole path.
xdotool key ctrl+a
xdotool type --delay 20 "$OTHER/kept.png"
xdotool key Return
wait_for 20 test -s "$OTHER/kept.png" || fail "the second try saved nothing"
"$PAINT" check "$OTHER/kept.png" 100 120 980 680 || fail "the saved file does not hold the selected pixels"
wait_for 10 overlays_parked || fail "the overlays stayed after the save"
keys_come_back j "saving on the second try"
echo "save_as_full: ok"
