#!/usr/bin/env bash
# Hot key to the frozen picture on screen, as a user sees it, side by side with the floor: a plain
# Xlib program (shared/bench/native_overlay.c, built here) that grabs the screen with MIT-SHM,
# dims it and shows one override-redirect window per monitor, run on the same X server with a
# hot key of its own. Absolute times on these machines vary from one run to the next; the ratio
# to the floor measured in the same run does not, so each round times the program and then the
# floor, turn about.
# The hot key is pressed through XTest and bench/first_pixel watches one point at a third of each
# monitor, from the key to the moment that point shows its overlay's picture (its last change
# within a short settling window, so that a stale frame shown first does not count as painted;
# such frames are named in the per-round lines). The cursor monitor's figure is its point's
# time; every monitor's is the later of the two. The first round is the cold figure (the first
# capture after start-up); the others are warm. The pointer stands on the right monitor. The
# desktop shows the end-to-end tests' picture of gradients (PAINT, the paint_screens fixture,
# found beside the program by default). Figures are printed with their ratio program/floor;
# nothing is asserted.
#   NATIVE_OVERLAY_SRC  the floor's source (default <repo>/../shared/bench/native_overlay.c)
#   FLOOR_KEY           the floor's hot key (ctrl+shift+3 by default)
#   PAUSE               seconds between captures (1 by default); a longer one times captures
#                       that follow an idle spell, as a user's usually do
#   KEEP                keep the work folder and print where the program's time goes, from
#                       its timing log (--crono), stage by stage after the hot key
#   DRAG_AT_MS          after the timed rounds, as many captures again in which a drag starts
#                       that many ms after the hot key; the selection is copied with Enter and
#                       the clipboard's picture compared with the dragged rectangle's pixels
#   scripts/services run -- bench/hotkey_to_overlay.sh build/glimmora [rounds]
set -euo pipefail
APP=${1:?usage: hotkey_to_overlay.sh path/to/glimmora [rounds]}
ROUNDS=${2:-10}
[ "$ROUNDS" -ge 2 ] || { echo "at least 2 rounds: the first one is cold" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
FLOOR_SRC=${NATIVE_OVERLAY_SRC:-$HERE/../../shared/bench/native_overlay.c}
FLOOR_KEY=${FLOOR_KEY:-ctrl+shift+3}
APP_KEY=ctrl+shift+2
if [ ! -f "$FLOOR_SRC" ]; then
  echo "the floor program's source is missing: $FLOOR_SRC (set NATIVE_OVERLAY_SRC to shared/bench/native_overlay.c)" >&2
  exit 1
fi
. "$HERE/program_lib.sh"
EYE=${EYE:-$BUILD/bench/first_pixel}
[ -x "$EYE" ] || { echo "missing $EYE (build the benchmarks first)" >&2; exit 1; }

gcc -O2 -o "$WORK/native_overlay" "$FLOOR_SRC" -lX11 -lXext -lXrandr
paint_desktop
"$WORK/native_overlay" "$FLOOR_KEY" >"$WORK/floor.log" 2>&1 &
FLOOR=$!
remember "$FLOOR"
start_program --crono
# The pages load and the capture path is warmed within a few seconds of start, long before a
# user's first capture; SETTLE (seconds) shortens the wait.
sleep "${SETTLE:-5}"
# The floor ends on an X error, a hot key some other client holds among them.
kill -0 "$FLOOR" 2>/dev/null || { echo "the floor program ended:" >&2; cat "$WORK/floor.log" >&2; exit 1; }

# The watched points' colours with nothing of either program on screen. Each capture starts
# from them: the eye times the first change from what it reads before the key, and a screen still
# changing from the last capture's end would be timed instead.
colour_at() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}'; }
at_rest() { [ "$(colour_at 640 360)" = "$REST_LEFT" ] && [ "$(colour_at 2560 360)" = "$REST_RIGHT" ]; }
REST_LEFT=$(colour_at 640 360) REST_RIGHT=$(colour_at 2560 360)
[ -n "$REST_LEFT" ] && [ -n "$REST_RIGHT" ] || { echo "the screen's pixels cannot be read (ImageMagick's import)" >&2; exit 1; }

# One capture of WHO with its hot key: sets CURSOR and EVERY (ms), and NOTE for stale frames.
measure() {  # WHO KEY
  local seen other_first other other_final c_first c c_final
  until_true 10 at_rest || { echo "$1: the desktop did not come back after the last capture" >&2; exit 1; }
  mapfile -t seen < <(HOTKEY=$2 "$EYE" 2320 300 2000 640 360 2560 360)
  # Left monitor's point, then the right (cursor) monitor's.
  read -r _ other_first other other_final <<<"${seen[0]}"
  read -r _ c_first c c_final <<<"${seen[1]}"
  if [ "$other" = -1.0 ] || [ "$c" = -1.0 ]; then echo "$1: an overlay did not show within 2 s" >&2; exit 1; fi
  CURSOR=$c
  EVERY=$(awk -v a="$other" -v b="$c" 'BEGIN{print (a > b) ? a : b}')
  NOTE=""
  [ "$c_first" = "$c_final" ] || NOTE=" (the cursor monitor first showed #$c_first)"
  [ "$other_first" = "$other_final" ] || NOTE="$NOTE (the other monitor first showed #$other_first)"
}

app_cursor=() app_every=() floor_cursor=() floor_every=()
for i in $(seq "$ROUNDS"); do
  measure program "$APP_KEY"
  app_cursor+=("$CURSOR"); app_every+=("$EVERY")
  echo "round $i, program: cursor monitor ${CURSOR} ms, every monitor ${EVERY} ms$NOTE"
  xdotool key Escape
  sleep "${PAUSE:-1}"
  measure floor "$FLOOR_KEY"
  floor_cursor+=("$CURSOR"); floor_every+=("$EVERY")
  echo "round $i, floor:   cursor monitor ${CURSOR} ms, every monitor ${EVERY} ms$NOTE"
  xdotool key Escape
  sleep "${PAUSE:-1}"
done

stats() {  # median and worst of the arguments
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f %.1f\n", m, a[NR]}'
}
row() {  # FIGURE PROGRAM_MS FLOOR_MS
  printf '%-36s %9.1f %9.1f %7.2f\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN{print a / b}')"
}
read -r acm acw < <(stats "${app_cursor[@]:1}")
read -r aem aew < <(stats "${app_every[@]:1}")
read -r fcm fcw < <(stats "${floor_cursor[@]:1}")
read -r fem few < <(stats "${floor_every[@]:1}")
echo
printf '%-36s %9s %9s %7s\n' "figure (ms)" program floor ratio
row "cold, cursor monitor" "${app_cursor[0]}" "${floor_cursor[0]}"
row "cold, every monitor" "${app_every[0]}" "${floor_every[0]}"
row "warm ($((ROUNDS - 1))), cursor monitor, median" "$acm" "$fcm"
row "warm ($((ROUNDS - 1))), cursor monitor, worst" "$acw" "$fcw"
row "warm ($((ROUNDS - 1))), every monitor, median" "$aem" "$fem"
row "warm ($((ROUNDS - 1))), every monitor, worst" "$aew" "$few"

# Where the program's time goes in the timed rounds: each stage of its timing log as ms after
# that capture's hot key ("atajo"); a stage met twice in one capture is numbered (#2).
if [ -n "${KEEP:-}" ]; then
  echo
  echo "timing log, ms after the hot key (cold; warm median and worst over $((ROUNDS - 1))):"
  awk -F '\t' -v rounds="$ROUNDS" '
    $2 == "atajo" { c++; t0 = $1; split("", seen); next }
    c >= 1 && c <= rounds {
      k = $2; n = ++seen[k]; if (n > 1) k = k "#" n
      d = $1 - t0
      if (c == 1) cold[k] = d; else warm[k] = warm[k] " " d
      keys[k] = 1
    }
    END {
      for (k in keys) {
        n = split(warm[k], a, " ")
        for (i = 2; i <= n; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > v + 0; j--) a[j + 1] = a[j]; a[j + 1] = v }
        med = n ? ((n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2) : -1
        printf "%s\t%s\t%.1f\t%s\t%d\n", k, (k in cold) ? sprintf("%.1f", cold[k]) : "-", med, n ? sprintf("%.1f", a[n]) : "-", n
      }
    }' "$CRONO_LOG" | sort -t $'\t' -k3,3n |
    awk -F '\t' '{ printf "  %-22s cold %8s   warm %8s (worst %s, in %d)\n", $1, $2, ($5 ? $3 : "-"), $4, $5 }'
fi

# A drag begun DRAG_AT_MS after the hot key, on the cursor monitor, from (2100,150) to
# (2400,350): the copied selection must hold exactly those 300 x 200 pixels of the desktop.
if [ -n "${DRAG_AT_MS:-}" ]; then
  echo
  matched=0
  for i in $(seq "$ROUNDS"); do
    until_true 10 at_rest || { echo "drag $i: the desktop did not come back after the last capture" >&2; exit 1; }
    clipboard_text "glimmora-bench-$i" || { echo "the clipboard took no text" >&2; exit 1; }
    xdotool mousemove 2320 300 key "$APP_KEY" sleep "$(awk -v ms="$DRAG_AT_MS" 'BEGIN{printf "%.3f", ms / 1000}')" \
      mousemove 2100 150 mousedown 1 mousemove 2250 250 mousemove 2400 350 mouseup 1
    # A user's Enter comes well after the button's release; an Enter the page has not yet
    # ordered after it would copy some other selection.
    sleep 0.3
    if ! press_until 20 Return clipboard_png "$WORK/clip.png"; then
      result="nothing reached the clipboard"
    elif why=$("$PAINT" check "$WORK/clip.png" 2100 150 300 200 2>&1); then
      result="matched"; matched=$((matched + 1))
    else
      result="did not match: $why"
    fi
    echo "drag $i, $DRAG_AT_MS ms after the hot key: selection $result"
    until_true 5 overlays_parked || xdotool key Escape
    sleep "${PAUSE:-1}"
  done
  echo "drags matching the dragged rectangle: $matched of $ROUNDS"
fi
