#!/usr/bin/env bash
# First start shows the settings window; an onboarded start stays in the background, also past
# stray entries at the data root's folders' names; a second launch hands its arguments to the
# running instance and ends with 0. Windows come on screen with their pages painted: the
# settings window on the welcome and with --settings, and the first countdown of a delayed
# capture.
. "$(dirname "$0")/lib.sh"

# The first frame of a window on the desktop (a spot of the settings page's margin) is its page,
# never the black of a window whose page has not painted yet.
settings_first_frame_not_black() {  # WHEN
  first_colour_on_desktop 60 '^Glimmora' 820 330 || fail "the settings window did not appear $1"
  [ "$FIRST_COLOUR" != "#000000" ] || fail "the settings window came on screen black $1"
}

# First start: not onboarded, the settings window appears (on the welcome); nothing is written at
# start.
start_app
settings_first_frame_not_black "on a first start"
[ ! -e "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json" ] || fail "settings.json was written at start"
[ "$(stat -c %a "$XDG_CACHE_HOME/pavolkin")" = 700 ] || fail "the data root is not private"
[ -d "$XDG_CACHE_HOME/pavolkin/sessions" ] || fail "no sessions folder"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
wait_for 10 bash -c '! xdotool search --name "^pavolkin$" >/dev/null 2>&1' || fail "the first run's windows stayed"

# Onboarded: no window, the program keeps running. A file and a FIFO where the data root's
# folders belong are moved aside (beside what an earlier start kept) and start-up goes on.
write_settings '{"onboarded":true}'
DATA="$XDG_CACHE_HOME/pavolkin"
rm -rf "$DATA/sessions" "$DATA/recordings"
echo "the user's" > "$DATA/sessions"; echo "kept before" > "$DATA/sessions.roto"
mkfifo "$DATA/recordings"
start_app
FIRST=$APP_PID
wait_for 30 app_ready || fail "the program did not start"
[ -d "$DATA/sessions" ] && [ -d "$DATA/recordings" ] || fail "the data root's folders were not made past stray entries"
[ "$(cat "$DATA/sessions.roto")" = "kept before" ] || fail "an earlier kept-aside entry was replaced"
[ "$(cat "$DATA/sessions.roto.1")" = "the user's" ] || fail "the file named sessions was not kept aside"
[ -p "$DATA/recordings.roto" ] || fail "the FIFO named recordings was not kept aside"
kill -0 "$FIRST" || fail "the program ended without a window"
window_visible "Glimmora · Settings" && fail "the settings window showed for an onboarded user"
# The small windows' pages, the hidden settings window's among them, share one web process, and
# the overlays of every monitor another: two in all, each costing tens of megabytes.
web_processes() { pgrep -P "$FIRST" -x WebKitWebProces | wc -l; }
[ "$(web_processes)" = 2 ] || fail "the pages run in $(web_processes) web processes, not two"
# The program itself paints nothing with GL, so the GL driver (with Mesa's, a compiler library
# of 8 MiB of private memory per process) stays out of it; the web processes, which cannot start
# without their EGL display, get an environment that still finds the driver.
! grep -qE 'libLLVM|_dri\.so|libGLX_mesa|libEGL_mesa' "/proc/$FIRST/maps" ||
  fail "the program's own process loaded the GL driver: $(grep -oE '[^/]*(LLVM|_dri|GLX_mesa|EGL_mesa)[^ ]*' "/proc/$FIRST/maps" | sort -u | tr '\n' ' ')"
for web in $(pgrep -P "$FIRST" -x WebKitWebProces); do
  ! tr '\0' '\n' <"/proc/$web/environ" | grep -qE '^(__EGL_VENDOR_LIBRARY_FILENAMES|GDK_GL)=' ||
    fail "a web process inherited the settings that keep GL out of the program"
done

# A second launch hands over its arguments and ends with 0; the first shows its settings.
"$APP" --whatever >>"$WORK/app.log" 2>&1 && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "the second launch ended with $rc"
wait_for 20 window_visible "Glimmora · Settings" || fail "the hand-off did not show the settings window"
kill -0 "$FIRST" || fail "the first instance ended"
kill "$FIRST"; wait "$FIRST" 2>/dev/null || true
wait_for 10 bash -c '! xdotool search --name "^pavolkin$" >/dev/null 2>&1' || fail "the windows of the run before stayed"

# Asked for with --settings, the settings view comes on screen painted, in its own frame: the
# window manager's never shows around it.
start_app --settings
settings_first_frame_not_black "with --settings"
grep -q "Relative upper-left Y:  0\$" <<<"$DESKTOP_INFO" ||
  fail "the settings view first came on screen in the window manager's frame"

# A delayed capture: the first countdown comes on screen showing its page (a spot of its
# background beside the number), never a blank square. The program paints the countdown's page
# off the desktop at start and then unmaps it; a countdown asked for before that is shown once its
# page has painted, which on a busy machine can be after its seconds are up.
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
wait_for 10 bash -c '! xdotool search --name "^pavolkin$" >/dev/null 2>&1' || fail "the windows of the run before stayed"
write_settings '{"onboarded":true,"captureDelaySeconds":5}'
start_app
wait_for 30 app_ready || fail "the program did not start with a capture delay"
countdown_painted() {
  local id
  for id in $(xdotool search --name '^pavolkin$' 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 132$' || continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsUnMapped' && return 0
  done
  return 1
}
wait_for 60 countdown_painted || fail "the countdown's page was not painted ahead"
"$APP" --capture >>"$WORK/app.log" 2>&1 || fail "the capture launch was not handed over"
first_colour_on_desktop 30 '^pavolkin$' 20 66 132 || fail "no countdown came on screen"
[ "$FIRST_COLOUR" = "#161618" ] || fail "the countdown's first frame showed $FIRST_COLOUR, not its page"
wait_for 30 overlay_on 0 || fail "no overlay after the countdown"
end=$((SECONDS + 20))
until overlays_parked; do
  [ $SECONDS -lt $end ] || fail "Escape did not close the overlays after the countdown"
  xdotool key Escape
  if wait_for 2 overlays_parked; then break; fi
done
echo "startup: ok"
