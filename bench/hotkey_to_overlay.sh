#!/usr/bin/env bash
# Hot key to every overlay painted, read from the program's own timing log (--crono): from the
# "atajo" line of a capture to the later of the two "mostrada-<monitor>" lines (shown after the
# page reported it had painted). The first capture after start-up is the cold figure; the
# median of the others is the warm one. Figures are printed; nothing is asserted.
#   scripts/services run -- bench/hotkey_to_overlay.sh build/glimmora [rounds]
set -euo pipefail
APP=${1:?usage: hotkey_to_overlay.sh path/to/glimmora [rounds]}
ROUNDS=${2:-10}
WORK=$(mktemp -d /tmp/glimmora-bench.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME/com.oskan.pavolkin" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
printf '{"onboarded":true}' > "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json"
"$APP" --crono >"$WORK/app.log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$WORK"' EXIT
LOG="$XDG_CACHE_HOME/pavolkin/crono.log"

until_true() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.02; done; }
overlays_built() {
  local id n=0
  for id in $(xdotool search --name '^pavolkin$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q "Width: 1920" && n=$((n + 1))
  done
  [ "$n" -ge 2 ]
}
until_true 30 overlays_built || { echo "the program did not start" >&2; exit 1; }
sleep 1  # let the warmed-up pages finish loading, as they would long before a user's first capture

count() { local n; n=$(grep -cE "	$1$" "$LOG" 2>/dev/null) || true; echo "${n:-0}"; }
both_after() { [ "$(count 'mostrada-0(-tarde)?')" -gt "$1" ] && [ "$(count 'mostrada-1(-tarde)?')" -gt "$2" ]; }
figures=()
for i in $(seq "$ROUNDS"); do
  before0=$(count 'mostrada-0(-tarde)?'); before1=$(count 'mostrada-1(-tarde)?')
  xdotool mousemove 400 300 key ctrl+shift+2
  until_true 10 both_after "$before0" "$before1" || { echo "round $i: overlays did not show" >&2; exit 1; }
  ms=$(awk -F'\t' '$2=="atajo"{a=$1} $2 ~ /^mostrada-[01](-tarde)?$/{m=$1} END{printf "%.1f", m-a}' "$LOG")
  late=$(tail -n 2 "$LOG" | grep -c tarde || true)
  figures+=("$ms")
  echo "capture $i: ${ms} ms$([ "$late" -gt 0 ] && echo ' (shown by the 900 ms fallback)')"
  xdotool key Escape
  sleep 0.5
done
warm=$(printf '%s\n' "${figures[@]:1}" | sort -n | awk '{a[NR]=$1} END{print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}')
echo "cold (first capture after start): ${figures[0]} ms"
echo "warm median of $((ROUNDS - 1)): ${warm} ms (target 150 ms)"
