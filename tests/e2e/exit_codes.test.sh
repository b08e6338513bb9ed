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
# Accept the message with its button's key; press again if the box was not ready for keys yet.
accept() {
  local wid; wid=$(xdotool search --onlyvisible --name "pavolkin necesita WebView2" | head -n 1)
  [ -n "$wid" ] && xdotool windowfocus --sync "$wid" && xdotool key Return
}
ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
for _ in $(seq 10); do accept || true; wait_for 2 ended && break; done
wait_exit "$APP_PID" 5
[ "$EXIT_CODE" = 0 ] || fail "expected 0 after the message, got $EXIT_CODE"
[ ! -e "$XDG_CACHE_HOME/pavolkin" ] || fail "the data root was created although nothing may start"
echo "exit codes: ok"
