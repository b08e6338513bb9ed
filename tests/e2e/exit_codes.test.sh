#!/usr/bin/env bash
# The process's exit codes: 101 when the configuration cannot be made, 0 after the
# missing-engine message.
. "$(dirname "$0")/lib.sh"

# No folder can be resolved: the configuration record fails.
rc=0
env -u HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME "$APP" >>"$WORK/app.log" 2>&1 || rc=$?
[ "$rc" = 101 ] || fail "expected exit code 101 without folders, got $rc"

# Missing web engine: the message box in the user's language, then 0.
LANG=es_MX.UTF-8 GLIMMORA_TEST_NO_WEBVIEW=1 start_app
wait_for 20 window_visible "pavolkin necesita WebView2" || fail "no Spanish message box"
wid=$(xdotool search --onlyvisible --name "pavolkin necesita WebView2" | head -n 1)
xdotool windowfocus --sync "$wid" && xdotool key Return
rc=$(exit_code_of "$APP_PID" 20)
[ "$rc" = 0 ] || fail "expected 0 after the message, got $rc"
[ ! -e "$XDG_CACHE_HOME/pavolkin" ] || fail "the data root was created although nothing may start"
echo "exit codes: ok"
