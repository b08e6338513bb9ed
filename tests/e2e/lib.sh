# Shared helpers of the end-to-end tests: a private home for each test, the program started in
# the background, and waits on conditions with deadlines (never fixed sleeps).
set -euo pipefail

APP=${1:?usage: test.sh path/to/glimmora path/to/paint_screens path/to/key_sink}
PAINT=${2:-}
KEY_SINK=${3:-}
WORK=$(mktemp -d /tmp/glimmora-e2e.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
APP_PIDS=()

# CTest ends a test that outlives its time limit without a word: shortly before, the watchdog says
# what the test was waiting on and what the program logged, then ends it as a failure.
WATCHDOG_SECONDS=${E2E_WATCHDOG_SECONDS:-170}  # a test may set its own before sourcing this
watchdog() {
  local nap me=$BASHPID
  trap 'kill "${nap:-}" 2>/dev/null; exit 0' TERM
  sleep "$WATCHDOG_SECONDS" & nap=$!
  wait "$nap"
  {
    echo "FAIL: the test was still running after ${WATCHDOG_SECONDS}s; its commands then:"
    ps -o pid=,etimes=,args= --ppid "$TEST_PID" | awk -v me="$me" '$1 != me' | sed 's/^/  /'
    [ -f "$WORK/app.log" ] && tail -n 60 "$WORK/app.log" | sed 's/^/  app: /'
    [ -f "$XDG_CACHE_HOME/pavolkin/crono.log" ] && tail -n 40 "$XDG_CACHE_HOME/pavolkin/crono.log" | sed 's/^/  crono: /'
  } >&2
  kill -TERM "$TEST_PID" 2>/dev/null
  pkill -TERM -P "$TEST_PID" 2>/dev/null
  exit 0
}
TEST_PID=$$
watchdog &
WATCHDOG_PID=$!
# Set once a failure has been reported, so that the end of the test reports only one that was not.
REPORTED=0
# Ended from outside (the watchdog, or anything else): say so, since nothing else will.
trap 'REPORTED=1; echo "FAIL: the test was sent SIGTERM at line $LINENO of $(basename "$0")" >&2; exit 1' TERM

# A step that fails inside a function ends the test under `set -e` without the ERR trap below,
# which functions do not inherit: the exit trap says which command it was and where it was called.
report_unreported_end() {  # STATUS COMMAND
  [ "$1" -ne 0 ] && [ "$REPORTED" = 0 ] || return 0
  local where="" i
  for ((i = 1; i < ${#FUNCNAME[@]} - 1; i++)); do
    where+=" in ${FUNCNAME[i]} (called from line ${BASH_LINENO[i]})"
  done
  echo "FAIL: the test ended with status $1 at \"$2\"$where of $(basename "$0")" >&2
}

cleanup() {
  local p
  kill "$WATCHDOG_PID" 2>/dev/null || true
  for p in "${APP_PIDS[@]+"${APP_PIDS[@]}"}"; do kill "$p" 2>/dev/null || true; done
  for p in "${APP_PIDS[@]+"${APP_PIDS[@]}"}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap 'report_unreported_end $? "$BASH_COMMAND"; cleanup' EXIT
# A step that fails outside a check of ours stops the test under `set -e`: say which one.
trap 'REPORTED=1; echo "FAIL: line $LINENO of $(basename "$0") ended the test: $BASH_COMMAND" >&2' ERR

fail() {
  REPORTED=1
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
    xwininfo -id "$id" | grep "Width: 1920" >/dev/null && n=$((n + 1))
  done
  [ "$n" -ge 2 ]
}

# A window of ours can be mapped outside the desktop while its page paints: only a window standing
# on the desktop is one the user sees. DESKTOP_INFO keeps xwininfo's lines of the last one found.
on_desktop() {  # WINDOW-ID [WIDTH]
  local x y w h
  DESKTOP_INFO=$(xwininfo -id "$1" 2>/dev/null) || return 1
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$DESKTOP_INFO")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$DESKTOP_INFO")
  w=$(sed -n 's/.*Width: *//p' <<<"$DESKTOP_INFO")
  h=$(sed -n 's/.*Height: *//p' <<<"$DESKTOP_INFO")
  [ -z "${2:-}" ] || [ "$w" = "$2" ] || return 1
  DESKTOP_X=$x DESKTOP_Y=$y
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 3840 ] && [ $((y + h)) -le 1080 ]
}
window_visible() {
  local id
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do on_desktop "$id" && return 0; done
  return 1
}

# Points inside a page are given from its window's client origin, which origin_of sets.
ORIGIN_X=0 ORIGIN_Y=0
origin_of() {  # NAME
  local id
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    on_desktop "$id" && { ORIGIN_X=$DESKTOP_X ORIGIN_Y=$DESKTOP_Y; return 0; }
  done
  return 1
}
click_at() { xdotool mousemove $((ORIGIN_X + $1)) $((ORIGIN_Y + $2)) click 1; }
# For a failure's message: where the pointer is and what it is over.
under_pointer() {
  local WINDOW="" X="" Y=""
  eval "$(xdotool getmouselocation --shell 2>/dev/null)"
  echo "the pointer is at $X,$Y over window $WINDOW \"$(xdotool getwindowname "$WINDOW" 2>/dev/null)\"," \
    "the origin is $ORIGIN_X,$ORIGIN_Y"
}
pixel() { import -window root -crop "1x1+$((ORIGIN_X + $1))+$((ORIGIN_Y + $2))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'; }
# A click the page did not take yet (the web view queues clicks apart from other input) is made
# again until its effect shows.
click_until() {  # X Y CONDITION...
  local x=$1 y=$2 end=$((SECONDS + 20)); shift 2
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "clicking $x,$y did not lead to $*; $(under_pointer)"
    click_at "$x" "$y"
    if wait_for 3 "$@"; then break; fi
  done
}
# toggle_until X Y CONDITION...: click_until for a control that a second click undoes (pause and
# resume, a menu's button). On a slow machine its effect can take longer than click_until waits,
# and clicking again would take it back; so each click is given long to show, and only a click the
# page was not yet ready for is made again.
toggle_until() {
  local x=$1 y=$2 n; shift 2
  for n in 1 2 3; do
    click_at "$x" "$y"
    if wait_for 10 "$@"; then return 0; fi
  done
  fail "clicking $x,$y did not lead to $*; $(under_pointer)"
}
# The accent blue of the pages' main buttons and marks.
blue() { local p; p=$(pixel "$1" "$2") && [ $((16#${p:1:2})) -lt 64 ] && [ $((16#${p:5:2})) -gt 192 ]; }

# Watches the screen from now on until a window named NAME (of width WIDTH, when given) stands on
# the desktop, and sets FIRST_COLOUR (#RRGGBB) to what the screen showed at (DX, DY) inside it at
# that first moment: its place is read before the screen, so that is the first the user saw of it.
first_colour_on_desktop() {  # SECONDS NAME DX DY [WIDTH]
  local end=$((SECONDS + $1)) id x y colour
  while [ $SECONDS -lt $end ]; do
    for id in $(xdotool search --onlyvisible --name "$2" 2>/dev/null); do
      on_desktop "$id" "${5:-}" || continue
      x=$DESKTOP_X y=$DESKTOP_Y
      colour=$(import -window root -crop "1x1+$((x + $3))+$((y + $4))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}')
      # A window that went away or moved while the screen was read (a short-lived one on a busy
      # machine) left the pixel to whatever lay there: that reading tells nothing of its frame.
      on_desktop "$id" "${5:-}" && grep -q 'Map State: IsViewable' <<<"$DESKTOP_INFO" &&
        [ "$DESKTOP_X" = "$x" ] && [ "$DESKTOP_Y" = "$y" ] || continue
      FIRST_COLOUR=$colour
      return 0
    done
  done
  return 1
}

# The program checks for updates on its own only in the tests of updates: every other run gets
# "autoUpdate": false unless its settings say otherwise.
write_settings() {
  local settings=$1
  case $settings in
    *'"autoUpdate"'*) ;;
    '{}') settings='{"autoUpdate":false}' ;;
    *) settings="{\"autoUpdate\":false,${settings#\{}" ;;
  esac
  mkdir -p "$XDG_CONFIG_HOME/com.oskan.pavolkin"
  printf '%s' "$settings" > "$XDG_CONFIG_HOME/com.oskan.pavolkin/settings.json"
}

# The program the user was typing in before a capture: a managed window holding the focus that
# logs every key it gets to $WORK/keys.log.
start_key_sink() {
  "$KEY_SINK" "$@" > "$WORK/keys.log" 2>&1 &
  APP_PIDS+=($!)
  wait_for 10 grep -qx ready "$WORK/keys.log" || fail "the key sink did not get the focus"
}
sink_got() { grep -qx "$1" "$WORK/keys.log"; }
# None of these keys reached the program beneath the capture.
sink_never_got() {
  local k
  for k in "$@"; do
    ! sink_got "$k" || fail "the key $k reached the program beneath ($(tr '\n' ' ' < "$WORK/keys.log"))"
  done
}
# After the capture's windows let go, typing reaches the program beneath again.
keys_come_back() {  # KEY (a key name not typed before)
  xdotool key "$1"
  wait_for 10 sink_got "$1" || fail "keys do not reach the program beneath after $2"
}

# The desktop covered by a known picture (paint_screens), kept until the test ends.
paint_desktop() {
  "$PAINT" paint > "$WORK/paint.out" 2>&1 &
  APP_PIDS+=($!)
  wait_for 10 grep -q ready "$WORK/paint.out" || fail "the fixture did not paint"
}

# Overlay pages mark "js-pintado-<monitor>" in the timing log (--crono) once the frozen picture
# is on their canvas.
CRONO_LOG() { echo "$XDG_CACHE_HOME/pavolkin/crono.log"; }
shown_count() { local n; n=$(grep -cE "js-pintado-$1$" "$(CRONO_LOG)" 2>/dev/null) || true; echo "${n:-0}"; }
both_shown_more_than() { [ "$(shown_count 0)" -gt "$1" ] && [ "$(shown_count 1)" -gt "$1" ]; }
overlay_pages_loaded() { grep -q "js-evento-0" "$(CRONO_LOG)" && grep -q "js-evento-1" "$(CRONO_LOG)"; }
monitor_covered_by() {  # NAME MONITOR: a window of that name mapped over the whole monitor
  local want=$(( $2 * 1920 )) id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    local info; info=$(xwininfo -id "$id")
    grep -q "Width: 1920" <<<"$info" || continue
    grep -q "Absolute upper-left X:  $want\$" <<<"$info" && grep -q "Absolute upper-left Y:  0\$" <<<"$info" && return 0
  done
  return 1
}
overlay_on() { monitor_covered_by pavolkin "$1"; }  # an overlay window mapped at this monitor's origin
overlays_parked() { ! overlay_on 0 && ! overlay_on 1; }
# The frozen picture is on a monitor: on its curtain while the overlay's page still loads (the
# first capture after start), or on the overlay. The curtains go up one monitor after another.
picture_shown() {  # MONITOR
  monitor_covered_by glimmora-curtain "$1" || overlay_on "$1"
}
# The program has registered its hot keys (it marks the timing log then).
hotkeys_registered() { grep -q $'\tatajos-registrados$' "$(CRONO_LOG)" 2>/dev/null; }
capture_and_wait() {  # $1 = how many times each overlay was shown before
  wait_for 30 both_shown_more_than "$1" || fail "the overlays did not show on both monitors"
  wait_for 10 overlay_on 0 || fail "no overlay on the first monitor"
}

# The web view queues key and mouse events apart, so a key can overtake a mouse release that
# the page has not handled yet; a key that came too early did nothing and is pressed again.
press_until() {  # SECONDS KEY CONDITION...
  local limit=$1 key=$2; shift 2
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    xdotool key "$key"
    wait_for 2 "$@" && return 0
  done
  return 1
}

# The clipboard's PNG into $WORK/clip.png.
# xclip, when it owns a text, hands that text out for any target asked for, image/png too; so
# only the PNG signature tells that the picture has arrived.
clip_png() {
  timeout 5 xclip -selection clipboard -t image/png -o > "$WORK/clip.png" 2>/dev/null &&
    [ "$(head -c 8 "$WORK/clip.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
}
# Puts a text on the clipboard, so a later picture there is known to be new.
clip_text() {
  printf '%s' "$1" | xclip -selection clipboard -i >/dev/null 2>&1
  wait_for 5 bash -c "[ \"\$(timeout 2 xclip -selection clipboard -o 2>/dev/null)\" = '$1' ]"
}

# The program's notification-area item on the session bus; a tray host would call it on a click.
tray_item_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-$APP_PID-[0-9]*" | sed -n 1p
}

# The menu a right click on that item at 1000,1070 opens: 284 px wide, centred on the click's x,
# its bottom 8 px above the click. MENU_TOP is set to its top edge.
MENU_TOP=
tray_menu_open() {
  local id info y h
  for id in $(xdotool search --onlyvisible --name '^pavolkin$' 2>/dev/null); do
    info=$(xwininfo -id "$id")
    grep -q "Width: 284\$" <<<"$info" && grep -q "Absolute upper-left X:  858\$" <<<"$info" || continue
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info"); h=$(sed -n 's/.*Height: *//p' <<<"$info")
    [ $((y + h)) = 1062 ] && MENU_TOP=$y && return 0
  done
  return 1
}
tray_menu_closed() { ! tray_menu_open; }

# Starts the program on the first two cores this test may use (all of them but when a loaded run
# pins it), which its web processes inherit; CORES names them, for loops pinned beside it.
start_app_on_two_cores() {
  CORES=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, (c * 2)[:2])))')
  taskset -c "$CORES" "$APP" "$@" >>"$WORK/app.log" 2>&1 &
  APP_PID=$!
  APP_PIDS+=("$APP_PID")
}
