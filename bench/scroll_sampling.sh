#!/usr/bin/env bash
# The scrolling capture's sampling rate under the X server: for regions of 800x600 and 1920x1000,
# a viewer window scrolls its picture by itself (40 rows every 50 ms, back to the top at the end)
# and the sampler's tick (150 ms park, grab, stitch) runs over its viewport. Prints ticks per
# second and the grab and stitch time per tick; nothing is asserted.
#   scripts/services run -- bench/scroll_sampling.sh build/tests/scroll_viewer build/bench/bench_scroll_sampling [seconds]
set -euo pipefail
VIEWER=${1:?usage: scroll_sampling.sh path/to/scroll_viewer path/to/bench_scroll_sampling [seconds]}
BENCH=${2:?usage: scroll_sampling.sh path/to/scroll_viewer path/to/bench_scroll_sampling [seconds]}
SECS=${3:-10}
WORK=$(mktemp -d /tmp/glimmora-bench.XXXXXX)
VPID=
stop_viewer() {
  if [ -n "$VPID" ]; then kill "$VPID" 2>/dev/null || true; wait "$VPID" 2>/dev/null || true; VPID=; fi
}
trap 'stop_viewer; rm -rf "$WORK"' EXIT

until_true() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.05; done; }

run() {  # AT_X AT_Y W H
  "$VIEWER" --at "$1" "$2" --viewport "$3" "$4" --picture "$3" 8000 --auto 40 50 > "$WORK/viewer.out" 2>&1 &
  VPID=$!
  until_true 20 grep -q '^ready ' "$WORK/viewer.out" || { cat "$WORK/viewer.out" >&2; echo "the viewer did not show" >&2; exit 1; }
  local id info x y
  id=$(awk '/^ready /{print $2; exit}' "$WORK/viewer.out")
  info=$(xwininfo -id "$id")
  x=$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")
  "$BENCH" "$x" "$y" "$3" "$4" "$SECS"
  stop_viewer
}

run 200 100 800 600
run 0 30 1920 1000
