#!/usr/bin/env bash
# The process's exit codes: 101 when the configuration cannot be made, the single-instance
# guard cannot be taken or setup fails, 0 after the missing-engine message, 0 for a hand-off the
# running instance acknowledged and 1 for one that could not be delivered. Every failure shows its
# reason in a message box as well, and the program ends once the box is closed.
. "$(dirname "$0")/lib.sh"

BOX_LOG=""
close_box() {
  local wid; wid=$(xdotool search --onlyvisible --name "^Glimmora$" | sed -n 1p)
  [ -n "$wid" ] && timeout 10 xdotool windowfocus --sync "$wid" && xdotool key Return
}
# Runs the program to its failure: its reason on stderr and in a box saying the same, the program
# still there until the box is closed; sets rc to the exit code then.
run_boxed() {  # LOG WHAT ARGS... (an argument "env" starts the environment's changes: env ... -- ARGS)
  local log=$1 what=$2 pid; shift 2
  BOX_LOG=$log
  if [ "${1:-}" = env ]; then
    shift; local changes=()
    while [ "$1" != -- ]; do changes+=("$1"); shift; done; shift
    env "${changes[@]}" "$APP" "$@" >"$log" 2>&1 &
  else
    "$APP" "$@" >"$log" 2>&1 &
  fi
  pid=$!; APP_PIDS+=("$pid")
  if ! wait_for 30 window_visible "^Glimmora$"; then
    cat "$log" >>"$WORK/app.log"; fail "$what: no message box"
  fi
  kill -0 "$pid" || fail "$what: the program ended without waiting for its message box to close"
  boxed_ended() { ! kill -0 "$pid" 2>/dev/null; }
  for _ in $(seq 10); do close_box || true; wait_for 2 boxed_ended && break; done
  wait_exit "$pid" 5
  rc=$EXIT_CODE
  cat "$log" >>"$WORK/app.log"
}

# No folder can be resolved: the configuration record fails.
run_boxed "$WORK/no-folders.log" "no folders" env -u HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME --
[ "$rc" = 101 ] || fail "expected exit code 101 without folders, got $rc"
grep -q "no se ha podido crear la configuración" "$WORK/no-folders.log" || fail "no folders: no reason given"

# Missing web engine: the message box in the user's language, then 0.
LANG=es_MX.UTF-8 GLIMMORA_TEST_NO_WEBVIEW=1 start_app
wait_for 20 window_visible "pavolkin necesita WebView2" || fail "no Spanish message box"
# Accept the message with its button's key; press again if the box was not ready for keys yet.
accept() {
  local wid; wid=$(xdotool search --onlyvisible --name "pavolkin necesita WebView2" | sed -n 1p)
  [ -n "$wid" ] && timeout 10 xdotool windowfocus --sync "$wid" && xdotool key Return
}
ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
for _ in $(seq 10); do accept || true; wait_for 2 ended && break; done
wait_exit "$APP_PID" 5
[ "$EXIT_CODE" = 0 ] || fail "expected 0 after the message, got $EXIT_CODE"
[ ! -e "$XDG_CACHE_HOME/pavolkin" ] || fail "the data root was created although nothing may start"
BUILD_FAILED="no se ha podido construir la aplicacion"
INSTANCE="$XDG_RUNTIME_DIR/com.oskan.pavolkin"
# Runs the program to its end (a second full instance would not end: the time-out says so).
run_to_end() {  # LOG ARGS...
  local log=$1; shift
  rc=0; timeout 60 "$APP" "$@" >"$log" 2>&1 || rc=$?
  cat "$log" >>"$WORK/app.log"
}

# An instance folder of another user: start-up ends as a failed build, and nothing of the data
# root (a shown pin of the running instance) is cleaned away.
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$XDG_CACHE_HOME/pavolkin/pins"; chmod 700 "$XDG_CACHE_HOME/pavolkin"
  echo pin > "$XDG_CACHE_HOME/pavolkin/pins/shown.png"
  mkdir -m 700 "$INSTANCE"; chown 65534:65534 "$INSTANCE"
  run_boxed "$WORK/foreign.log" "a foreign instance folder"
  [ "$rc" = 101 ] || fail "a foreign instance folder: expected 101, got $rc"
  grep -q "no es una carpeta propia" "$WORK/foreign.log" || fail "a foreign instance folder: no reason given"
  [ "$(tail -n 1 "$WORK/foreign.log")" = "$BUILD_FAILED" ] || fail "a foreign instance folder: no build failure"
  [ -e "$XDG_CACHE_HOME/pavolkin/pins/shown.png" ] || fail "a refused start cleaned the pins away"
  rm -rf "$INSTANCE"
else
  echo "skipped the foreign instance folder: needs root to make one"
fi

# The guard cannot be taken (a folder stands at the lock file's name): start-up ends.
mkdir -p "$INSTANCE/instance.lock"
run_boxed "$WORK/no-guard.log" "no guard"
[ "$rc" = 101 ] || fail "no guard: expected 101, got $rc"
grep -q "no se ha podido tomar el bloqueo de instancia única" "$WORK/no-guard.log" || fail "no guard: no reason given"
[ "$(tail -n 1 "$WORK/no-guard.log")" = "$BUILD_FAILED" ] || fail "no guard: no build failure"
rm -rf "$INSTANCE"

# Setup fails once the display is open (the sessions folder cannot be had: root meets another
# user's folder with files in it, anyone else a data root they may not write): the reason goes
# to stderr and then into a message box, and the program ends with 101 once it is closed.
ROOT_DIR="$XDG_CACHE_HOME/pavolkin"
mkdir -p "$ROOT_DIR"; chmod 700 "$ROOT_DIR"
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$ROOT_DIR/sessions"; echo theirs > "$ROOT_DIR/sessions/theirs"
  chown 65534:65534 "$ROOT_DIR/sessions"
else
  chmod 500 "$ROOT_DIR"
fi
write_settings '{"onboarded":true}'
run_boxed "$WORK/box.log" "a failed setup"
grep -q "^error de entrada/salida: " "$WORK/box.log" || fail "a failed setup: no reason on stderr"
[ "$(tail -n 1 "$WORK/box.log")" = "$BUILD_FAILED" ] || fail "a failed setup: no build failure"
[ "$rc" = 101 ] || fail "a failed setup: expected 101 after the box, got $rc"
chmod 700 "$ROOT_DIR"; rm -rf "$ROOT_DIR/sessions" "$INSTANCE"

# A dangling lock link is replaced, not followed, and the instance it guards is the only one.
write_settings '{"onboarded":true}'
mkdir -m 700 "$INSTANCE"; ln -s "$WORK/nowhere" "$INSTANCE/instance.lock"
start_app
FIRST=$APP_PID
wait_for 30 app_ready || fail "the program did not start past a dangling lock link"
[ -f "$INSTANCE/instance.lock" ] && [ ! -L "$INSTANCE/instance.lock" ] || fail "the lock link was not replaced"
[ ! -e "$WORK/nowhere" ] || fail "the lock link was followed"
run_to_end "$WORK/second.log" --settings
[ "$rc" = 0 ] || fail "the second launch ended with $rc"
wait_for 20 window_visible "Glimmora · Settings" || fail "the hand-off did not reach the first instance"

# Whatever becomes of the instance folder's files, a later launch reaches the running instance
# (a second full instance would not end).
rm -f "$INSTANCE/instance.lock"; ln -s "$WORK/nowhere" "$INSTANCE/instance.lock"
run_to_end "$WORK/relinked.log" --settings
[ "$rc" = 0 ] || fail "a launch past a replaced lock file ended with $rc"
rm -rf "$INSTANCE"
run_to_end "$WORK/refolded.log" --settings
[ "$rc" = 0 ] || fail "a launch past a removed instance folder ended with $rc"

# A launch on the same data without the session's runtime folder (a terminal reached by su or
# ssh) meets the instance through the data root's guard: it hands over and ends.
rc=0; timeout 60 env -u XDG_RUNTIME_DIR "$APP" --settings >"$WORK/no-runtime.log" 2>&1 || rc=$?
cat "$WORK/no-runtime.log" >>"$WORK/app.log"
[ "$rc" = 0 ] || fail "a launch without the runtime folder ended with $rc"
kill -0 "$FIRST" || fail "the first instance ended"

# A hand-off that cannot be delivered (its arguments encode to over 1 MiB) ends with 1 and says
# why; the first instance runs on.
WIDE=$(head -c 100000 /dev/zero | tr '\0' '\001')
run_boxed "$WORK/undelivered.log" "an undeliverable hand-off" --settings "$WIDE" "$WIDE"
[ "$rc" = 1 ] || fail "an undeliverable hand-off: expected 1, got $rc"
grep -q "ocupan más de 1 MiB" "$WORK/undelivered.log" || fail "an undeliverable hand-off: no reason given"
kill -0 "$FIRST" || fail "the first instance ended"
echo "exit codes: ok"
