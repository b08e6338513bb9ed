#!/usr/bin/env bash
# Hot key to overlay painted, as a user sees it: the hot key is pressed through XTest and the
# bench/first_pixel tool watches one point at a third of each monitor, from the key to the
# moment that point shows its overlay's picture (its last change within a short settling
# window, so that a stale frame shown first does not count as painted; such frames are named
# in the per-capture lines). The cursor monitor's figure is its point's time; every monitor's
# is the later of the two. The first capture after start-up is the cold figure; the others are
# warm. The pointer stands on the right monitor. The desktop shows the end-to-end tests' picture
# of gradients (PAINT, the paint_screens fixture, found beside the program by default): over an
# empty black root a dimmed overlay changes no pixel. Figures are printed, with their ratio to a
# reference time in milliseconds (PEER_MS, the issue's figure for the fastest tool we compare
# with, 139 ms, by default); nothing is asserted. The program's own timing log (--crono) is kept
# in the work folder when KEEP is set. PAUSE (seconds, 1 by default) is the wait between
# captures; a longer one times captures that follow an idle spell, as a user's usually do.
#   scripts/services run -- bench/hotkey_to_overlay.sh build/glimmora [rounds]
set -euo pipefail
APP=${1:?usage: hotkey_to_overlay.sh path/to/glimmora [rounds]}
ROUNDS=${2:-10}
PEER_MS=${PEER_MS:-139}
BUILD=$(dirname "$APP")
PAINT=${PAINT:-$BUILD/tests/paint_screens}
EYE=${EYE:-$BUILD/bench/first_pixel}
for tool in "$PAINT" "$EYE"; do
  [ -x "$tool" ] || { echo "missing $tool (build the tests and benchmarks first)" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/glimmora-bench.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME/com.oskan.pavolkin" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
printf '{"onboarded":true}' > "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json"
"$PAINT" paint >"$WORK/paint.log" 2>&1 &
PAINTER=$!
for _ in $(seq 200); do grep -q ready "$WORK/paint.log" && break; sleep 0.05; done
"$APP" --crono >"$WORK/app.log" 2>&1 &
PID=$!
trap 'kill $PID $PAINTER 2>/dev/null; wait $PID 2>/dev/null; [ -n "${KEEP:-}" ] && echo "kept $WORK" >&2 || rm -rf "$WORK"' EXIT

until_true() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.02; done; }
overlays_built() {
  local id n=0
  for id in $(xdotool search --name '^pavolkin$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q "Width: 1920" && n=$((n + 1))
  done
  [ "$n" -ge 2 ]
}
until_true 30 overlays_built || { echo "the program did not start" >&2; exit 1; }
# The pages load and the capture path is warmed within a few seconds of start, long before a
# user's first capture; SETTLE (seconds) shortens the wait.
sleep "${SETTLE:-5}"

cursor_ms=() every_ms=()
for i in $(seq "$ROUNDS"); do
  # Left monitor's point, then the right (cursor) monitor's.
  mapfile -t seen < <("$EYE" 2320 300 2000 640 360 2560 360)
  read -r _ other_first other _ <<<"${seen[0]}"
  read -r _ c_first c c_final <<<"${seen[1]}"
  if [ "$other" = -1.0 ] || [ "$c" = -1.0 ]; then echo "round $i: an overlay did not show within 2 s" >&2; exit 1; fi
  e=$(awk -v a="$other" -v b="$c" 'BEGIN{print (a > b) ? a : b}')
  cursor_ms+=("$c"); every_ms+=("$e")
  note=""
  [ "$c_first" = "$c_final" ] || note=" (the cursor monitor first showed #$c_first)"
  [ "$other_first" = "${seen[0]##* }" ] || note="$note (the other monitor first showed #$other_first)"
  echo "capture $i: cursor monitor ${c} ms, every monitor ${e} ms$note"
  xdotool key Escape
  sleep "${PAUSE:-1}"
done
stats() {  # median and worst of the arguments
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f %.1f\n", m, a[NR]}'
}
read -r cm cw < <(stats "${cursor_ms[@]:1}")
read -r em ew < <(stats "${every_ms[@]:1}")
ratio() { awk -v a="$1" -v b="$PEER_MS" 'BEGIN{printf "%.2f", a/b}'; }
echo "cold (first capture after start): cursor monitor ${cursor_ms[0]} ms, every monitor ${every_ms[0]} ms"
echo "warm, $((ROUNDS - 1)) captures: cursor monitor median ${cm} ms (worst ${cw}), ratio $(ratio "$cm") to ${PEER_MS} ms"
echo "warm, $((ROUNDS - 1)) captures: every monitor median ${em} ms (worst ${ew}), ratio $(ratio "$em") to ${PEER_MS} ms"
