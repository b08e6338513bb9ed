#!/usr/bin/env bash
# Hot key to overlay painted, read from the program's own timing log (--crono): from the "atajo"
# line of a capture to the "mostrada-<monitor>" line of the cursor's monitor, and to the later
# of the two monitors' lines (each is written once its page reported it had painted). The first
# capture after start-up is the cold figure; the others are warm. The pointer stands on the
# right monitor. Figures are printed, with their ratio to a reference time given in
# milliseconds (PEER_MS, the issue's figure for the fastest tool we compare with, 139 ms, by
# default); nothing is asserted. With PAINT set to the end-to-end tests' paint_screens fixture,
# the desktop shows its picture of gradients instead of an empty black root, which gives the
# encoder and the pages' decoder real work.
#   scripts/services run -- bench/hotkey_to_overlay.sh build/glimmora [rounds]
#   PAINT=build/tests/paint_screens scripts/services run -- bench/hotkey_to_overlay.sh build/glimmora 15
set -euo pipefail
APP=${1:?usage: hotkey_to_overlay.sh path/to/glimmora [rounds]}
ROUNDS=${2:-10}
PEER_MS=${PEER_MS:-139}
WORK=$(mktemp -d /tmp/glimmora-bench.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME/com.oskan.pavolkin" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
printf '{"onboarded":true}' > "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json"
PAINTER=
if [ -n "${PAINT:-}" ]; then
  "$PAINT" paint >"$WORK/paint.log" 2>&1 &
  PAINTER=$!
  for _ in $(seq 200); do grep -q ready "$WORK/paint.log" && break; sleep 0.05; done
fi
"$APP" --crono >"$WORK/app.log" 2>&1 &
PID=$!
trap 'kill $PID $PAINTER 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$WORK"' EXIT
LOG="$XDG_CACHE_HOME/pavolkin/crono.log"
CURSOR=1  # the monitor under the pointer below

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

count() { local n; n=$(grep -cE "	$1$" "$LOG" 2>/dev/null) || true; echo "${n:-0}"; }
both_after() { [ "$(count 'mostrada-0(-tarde)?')" -gt "$1" ] && [ "$(count 'mostrada-1(-tarde)?')" -gt "$2" ]; }
cursor_ms=() every_ms=()
for i in $(seq "$ROUNDS"); do
  before0=$(count 'mostrada-0(-tarde)?'); before1=$(count 'mostrada-1(-tarde)?')
  xdotool mousemove 2320 300 key ctrl+shift+2
  until_true 10 both_after "$before0" "$before1" || { echo "round $i: overlays did not show" >&2; exit 1; }
  read -r c e < <(awk -F'\t' -v cur="$CURSOR" '
    $2=="atajo" { a=$1; c=""; e="" }
    $2 ~ /^mostrada-[01](-tarde)?$/ { m=$1; if ($2 ~ ("^mostrada-" cur)) c=m-a; e=m-a }
    END { printf "%.1f %.1f\n", c, e }' "$LOG")
  late=$(tail -n 2 "$LOG" | grep -c tarde || true)
  cursor_ms+=("$c"); every_ms+=("$e")
  echo "capture $i: cursor monitor ${c} ms, every monitor ${e} ms$([ "$late" -gt 0 ] && echo ' (shown by the 900 ms fallback)')"
  xdotool key Escape
  sleep 0.5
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
