#!/usr/bin/env bash
# The program's memory over many captures: after a little ordinary use (the settings window
# opened by a second launch with --settings and closed again, one capture dragged and copied to
# the clipboard), the hot key and Escape are pressed for 150 capture/Escape cycles, each one
# waited for (both overlays painted, then both parked). After cycles 5, 50 and 150, once the
# program has been idle for a moment, PSS and RSS are printed for every process of the program's
# tree (the main process and each WebKit process, named by its command) from
# /proc/PID/smaps_rollup, with the tree's total. Nothing is asserted.
#   CYCLES  how many cycles (150 by default); figures come after 5, 50 and the last
#   PAUSE   seconds between cycles (0.3 by default)
#   KEEP    keep the work folder (the program's output and timing log)
#   scripts/services run -- bench/memory_cycles.sh build/glimmora
set -euo pipefail
APP=${1:?usage: memory_cycles.sh path/to/glimmora}
CYCLES=${CYCLES:-150}
APP_KEY=ctrl+shift+2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/program_lib.sh"

# The overlay pages mark "js-pintado-<monitor>" in the timing log once the frozen picture is on
# their canvas: the cycle's capture has been shown in full.
painted() { local n; n=$(grep -c $'\tjs-pintado-'"$1"'$' "$CRONO_LOG" 2>/dev/null) || true; echo "${n:-0}"; }
painted_beyond() { [ "$(painted 0)" -gt "$1" ] && [ "$(painted 1)" -gt "$2" ]; }
# The hot key until both overlays have painted; a press that came while the last capture was
# still closing may have been taken for nothing.
capture() {
  local b0 b1 tries
  b0=$(painted 0) b1=$(painted 1)
  for tries in 1 2 3; do
    xdotool mousemove 400 300 key "$APP_KEY"
    until_true 10 painted_beyond "$b0" "$b1" && return 0
  done
  echo "the hot key showed no capture on both monitors" >&2
  exit 1
}

weigh() {  # CYCLE
  local p cmd rollup pss rss total_pss=0 total_rss=0
  echo "after cycle $1:"
  printf '  %-8s %-28s %9s %9s\n' pid command "PSS MiB" "RSS MiB"
  for p in $(tree_of "$PID"); do
    [ -d "/proc/$p" ] || continue  # ended since the tree was listed
    cmd=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | awk '{ n = split($1, a, "/"); $1 = a[n]; print }')
    if ! rollup=$(cat "/proc/$p/smaps_rollup" 2>/dev/null) || [ -z "$rollup" ]; then
      printf '  %-8s %-28.28s %s\n' "$p" "$cmd" "(its figures cannot be read)"
      continue
    fi
    read -r pss rss < <(awk '/^Pss:/{p=$2} /^Rss:/{r=$2} END{print p + 0, r + 0}' <<<"$rollup")
    printf '  %-8s %-28.28s %9.1f %9.1f\n' "$p" "$cmd" "$(awk -v k="$pss" 'BEGIN{print k / 1024}')" \
      "$(awk -v k="$rss" 'BEGIN{print k / 1024}')"
    total_pss=$((total_pss + pss)) total_rss=$((total_rss + rss))
  done
  printf '  %-8s %-28s %9.1f %9.1f\n' "" "the tree" "$(awk -v k="$total_pss" 'BEGIN{print k / 1024}')" \
    "$(awk -v k="$total_rss" 'BEGIN{print k / 1024}')"
  TOTALS+=("cycle $1: PSS $(awk -v k="$total_pss" 'BEGIN{printf "%.1f", k / 1024}') MiB, RSS $(awk -v k="$total_rss" 'BEGIN{printf "%.1f", k / 1024}') MiB")
}

paint_desktop
start_program --crono
sleep "${SETTLE:-5}"

# Ordinary use first: the settings window, opened through the running instance and closed as
# its close button would; then a selection copied to the clipboard.
"$APP" --settings >>"$WORK/app.log" 2>&1 || { echo "the launch with --settings failed" >&2; exit 1; }
settings_window() { xdotool search --onlyvisible --name '^Glimmora' 2>/dev/null | sed -n 1p; }
until_true 30 test -n "$(settings_window)" || { echo "the settings window did not open" >&2; exit 1; }
sleep 2
"$PAINT" close "$(settings_window)"
until_true 10 test -z "$(settings_window)" || { echo "the settings window did not close" >&2; exit 1; }

clipboard_text glimmora-bench || { echo "the clipboard took no text" >&2; exit 1; }
capture
xdotool mousemove 100 120 mousedown 1 mousemove 200 200 mousemove 300 270 mouseup 1
sleep 0.3
press_until 20 Return clipboard_png "$WORK/clip.png" || { echo "the copied selection did not reach the clipboard" >&2; exit 1; }
until_true 10 overlays_parked || { echo "the overlays stayed after the copy" >&2; exit 1; }
echo "ordinary use: settings opened and closed, a 200x150 selection copied"

TOTALS=()
for i in $(seq "$CYCLES"); do
  capture
  press_until 20 Escape overlays_parked || { echo "Escape left an overlay on screen (cycle $i)" >&2; exit 1; }
  if [ "$i" = 5 ] || [ "$i" = 50 ] || [ "$i" = "$CYCLES" ]; then
    # The figures of a program at rest, as between a user's captures.
    sleep 2
    weigh "$i"
  fi
  sleep "${PAUSE:-0.3}"
done
echo
echo "the tree's total:"
printf '  %s\n' "${TOTALS[@]}"
