#!/usr/bin/env bash
# First start shows the settings window; an onboarded start stays in the background; a second
# launch hands its arguments to the running instance and ends with 0.
. "$(dirname "$0")/lib.sh"

# First start: not onboarded, the settings window appears; nothing is written at start.
start_app
wait_for 30 window_visible "Glimmora · Settings" || fail "the settings window did not appear on a first start"
[ ! -e "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json" ] || fail "settings.json was written at start"
[ "$(stat -c %a "$XDG_CACHE_HOME/pavolkin")" = 700 ] || fail "the data root is not private"
[ -d "$XDG_CACHE_HOME/pavolkin/sessions" ] || fail "no sessions folder"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
wait_for 10 bash -c '! xdotool search --name "^pavolkin$" >/dev/null 2>&1' || fail "the first run's windows stayed"

# Onboarded: no window, the program keeps running.
write_settings '{"onboarded":true}'
start_app
FIRST=$APP_PID
wait_for 30 app_ready || fail "the program did not start"
kill -0 "$FIRST" || fail "the program ended without a window"
window_visible "Glimmora · Settings" && fail "the settings window showed for an onboarded user"

# A second launch hands over its arguments and ends with 0; the first shows its settings.
"$APP" --whatever >>"$WORK/app.log" 2>&1 && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "the second launch ended with $rc"
wait_for 20 window_visible "Glimmora · Settings" || fail "the hand-off did not show the settings window"
kill -0 "$FIRST" || fail "the first instance ended"
echo "startup: ok"
