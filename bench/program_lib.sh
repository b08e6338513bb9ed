# What the benchmarks that drive the running program share: a work folder with the program's own
# XDG folders and settings, the painted desktop, the program started with its overlays built,
# its process tree, and the end of every process a benchmark started, on every way out.
# Sourced by a benchmark after `set -euo pipefail`, with APP set to the program's path.

BUILD=$(dirname "$APP")
PAINT=${PAINT:-$BUILD/tests/paint_screens}
WORK=$(mktemp -d /tmp/glimmora-bench.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME/com.oskan.pavolkin" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
# No update check of its own: its download would be timed and weighed with the program.
printf '{"onboarded":true,"autoUpdate":false}' > "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json"
CRONO_LOG="$XDG_CACHE_HOME/pavolkin/crono.log"

STARTED=()  # "pid start-time" of every process started here, the program's children included
PID=

# A pid is remembered with its start time (field 22 of /proc/PID/stat), so that a number the
# system has given to another process since is never signalled.
start_time_of() { awk '{sub(/^.*\) /, ""); print $20}' "/proc/$1/stat" 2>/dev/null; }
remember() { local t; if t=$(start_time_of "$1") && [ -n "$t" ]; then STARTED+=("$1 $t"); fi; }
still_ours() { [ "$(start_time_of "$1")" = "$2" ]; }

# The pids of a process and of all its descendants, the process first.
tree_of() {
  ps -e -o pid= -o ppid= | awk -v root="$1" '
    { parent[$1] = $2; order[NR] = $1 }
    END {
      keep[root] = 1; print root
      do {
        grew = 0
        for (i = 1; i <= NR; i++) {
          p = order[i]
          if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; grew = 1 }
        }
      } while (grew)
    }'
}

stop_everything() {
  local entry pid t p
  # The program's web processes end with it; those that outlive it are ended here by their pids.
  if [ -n "$PID" ]; then
    for p in $(tree_of "$PID"); do
      if [ "$p" != "$PID" ]; then remember "$p"; fi
    done
  fi
  for entry in "${STARTED[@]+"${STARTED[@]}"}"; do
    read -r pid t <<<"$entry"
    if still_ours "$pid" "$t"; then kill "$pid" 2>/dev/null || true; fi
  done
  for entry in "${STARTED[@]+"${STARTED[@]}"}"; do
    read -r pid t <<<"$entry"
    for _ in $(seq 100); do still_ours "$pid" "$t" || break; sleep 0.02; done
    if still_ours "$pid" "$t"; then kill -9 "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${KEEP:-}" ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
}
trap stop_everything EXIT
# A benchmark stopped from outside cleans up too: bash runs the EXIT trap on a signal only when
# the signal itself is trapped.
trap 'exit 130' INT
trap 'exit 143' TERM

until_true() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.02; done; }

# The end-to-end tests' picture of gradients over the desktop: over an empty black root a dimmed
# overlay changes no pixel, and a copied selection is checked against it pixel for pixel. Given a
# FILE, that picture instead (text for text recognition to read); the picture shown before goes.
PAINTER=
paint_desktop() {  # [FILE]
  [ -x "$PAINT" ] || { echo "missing $PAINT (build the tests first)" >&2; exit 1; }
  if [ -n "$PAINTER" ]; then
    # Our own child, not yet waited for: its pid cannot have passed to another process.
    kill "$PAINTER" 2>/dev/null || true
    wait "$PAINTER" 2>/dev/null || true
  fi
  if [ -n "${1:-}" ]; then "$PAINT" show "$1" >"$WORK/paint.log" 2>&1 & else "$PAINT" paint >"$WORK/paint.log" 2>&1 & fi
  PAINTER=$!
  remember "$PAINTER"
  until_true 10 grep -q ready "$WORK/paint.log" || { echo "the desktop picture did not paint" >&2; exit 1; }
}

# The program is ready for a capture once it has built one 1920-wide overlay per monitor.
overlays_built() {
  local id n=0
  for id in $(xdotool search --name '^pavolkin$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q "Width: 1920" && n=$((n + 1))
  done
  [ "$n" -ge 2 ]
}
start_program() {  # ARGS...
  "$APP" "$@" >"$WORK/app.log" 2>&1 &
  PID=$!
  remember "$PID"
  until_true 30 overlays_built || { echo "the program did not start" >&2; cat "$WORK/app.log" >&2; exit 1; }
}

# An overlay of the program standing on monitor $1 (0 left, 1 right); parked ones stand off the
# desktop.
overlay_on() {
  local want=$(($1 * 1920)) id info
  for id in $(xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q "Width: 1920" <<<"$info" || continue
    grep -q "Absolute upper-left X:  $want\$" <<<"$info" && grep -q "Absolute upper-left Y:  0\$" <<<"$info" && return 0
  done
  return 1
}
overlays_parked() { ! overlay_on 0 && ! overlay_on 1; }

# The clipboard holds a text of ours (its xclip is remembered and ends when the program takes
# the clipboard), so that a picture found there later is known to be new.
clipboard_text() {
  printf '%s' "$1" | xclip -selection clipboard -i -quiet >/dev/null 2>&1 &
  remember $!
  until_true 5 bash -c '[ "$(timeout 2 xclip -selection clipboard -o 2>/dev/null)" = "$1" ]' _ "$1"
}
# The clipboard's PNG into FILE. xclip hands out a text it owns for any target, image/png too:
# only the PNG signature tells that the picture has arrived.
clipboard_png() {  # FILE
  timeout 5 xclip -selection clipboard -t image/png -o >"$1" 2>/dev/null &&
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
}
# A key that reached the page before it had taken the mouse's release did nothing, and is
# pressed again.
press_until() {  # SECONDS KEY CONDITION...
  local end=$((SECONDS + $1)) key=$2; shift 2
  while [ $SECONDS -lt $end ]; do
    xdotool key "$key"
    until_true 2 "$@" && return 0
  done
  return 1
}
