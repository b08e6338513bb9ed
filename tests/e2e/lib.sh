# Shared helpers of the end-to-end tests: a private home for each test, the program started in
# the background, and waits on conditions with deadlines (never fixed sleeps).
set -euo pipefail

APP=${1:?usage: test.sh path/to/glimmora}
WORK=$(mktemp -d /tmp/glimmora-e2e.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
APP_PIDS=()

cleanup() {
  local p
  for p in "${APP_PIDS[@]+"${APP_PIDS[@]}"}"; do kill "$p" 2>/dev/null || true; done
  for p in "${APP_PIDS[@]+"${APP_PIDS[@]}"}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$WORK/app.log" ] && sed 's/^/  app: /' "$WORK/app.log" >&2
  [ -f "$XDG_CACHE_HOME/pavolkin/crono.log" ] && sed 's/^/  crono: /' "$XDG_CACHE_HOME/pavolkin/crono.log" >&2
  exit 1
}

# wait_for SECONDS CMD...: runs CMD until it succeeds or the deadline passes.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

start_app() {
  "$APP" "$@" >>"$WORK/app.log" 2>&1 &
  APP_PID=$!
  APP_PIDS+=("$APP_PID")
}

# Waits (in this shell, which started it) for a program to end; sets EXIT_CODE, or "timeout".
wait_exit() {
  local pid=$1 end=$((SECONDS + ${2:-20}))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || { EXIT_CODE=timeout; return; }
    sleep 0.05
  done
  EXIT_CODE=0; wait "$pid" || EXIT_CODE=$?
}

# Start-up is over once the overlays were warmed up (after the hot keys were registered): one
# 1920-wide "pavolkin" window per monitor.
app_ready() {
  local id n=0
  for id in $(xdotool search --name '^pavolkin$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q "Width: 1920" && n=$((n + 1))
  done
  [ "$n" -ge 2 ]
}

window_visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

write_settings() {
  mkdir -p "$XDG_CONFIG_HOME/com.oskan.pavolkin"
  printf '%s' "$1" > "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json"
}
