#!/usr/bin/env bash
# Updates end to end: the program installs itself into a user's folder; the installed copy, with
# automatic updates on, finds a newer signed release on a loopback update service, downloads and
# prepares it; "Restart to update" in the settings window switches to it and the program comes
# back from the new version's folder with its settings window, though it was started without
# arguments. An update prepared by an earlier run is installed at start-up, and the new version
# starts as that run was started. A package signed for another version is never prepared;
# signed packages the installer refuses leave the program running and its files as they were;
# installing again while the program runs is refused; an AI task list cut short holds back no
# install at start.
# A dozen starts of the program, counting the relaunches, several of them installs: on two busy
# cores this takes well over the usual watchdog's time.
E2E_WATCHDOG_SECONDS=${E2E_WATCHDOG_SECONDS:-420}
. "$(dirname "$0")/lib.sh"
UPDATES=${7:?usage: update.test.sh glimmora paint_screens key_sink scroll_viewer fake_services rec_pattern fake_update_service}

export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES
ROOT="$WORK/root"
CONFIG="$XDG_CONFIG_HOME/com.oskan.pavolkin"
PREPARED="$CONFIG/prepared-update"

# A key made for the test, and this build packed as release 0.2.30, signed for that version.
minisign -G -W -p "$WORK/key.pub" -s "$WORK/key.sec" >/dev/null
pack() {  # OUT SIGNED_VERSION
  local stage="$WORK/stage"
  rm -rf "$stage"; mkdir -p "$stage/bin"
  install -m 0755 "$APP" "$stage/bin/glimmora"
  install -m 0644 "$(dirname "$APP")/libglimmora-webprefault.so" "$stage/bin/"
  tar -C "$stage" -czf "$1" bin
  minisign -S -s "$WORK/key.sec" -m "$1" -x "$1.minisig" -t "$(printf 'timestamp:1\tversion:%s' "$2")" >/dev/null
}
pack "$WORK/good.tar.gz" 0.2.30

# 1. The first install: the layout, the install location and the login entry for `current`.
installed=$("$APP" --install "$ROOT") || fail "the first install failed"
[ "$installed" = "$ROOT/current/bin/glimmora" ] || fail "the first install answered $installed"
first=$(readlink "$ROOT/current")
[ -x "$ROOT/$first/bin/glimmora" ] || fail "current does not name an installed version: $first"
grep -q "\"text\": \"$ROOT\"" "$CONFIG/registro.json" || fail "the install location was not recorded"
grep -qx "Exec=\"$ROOT/current/bin/glimmora\"" "$XDG_CONFIG_HOME/autostart/Glimmora.desktop" ||
  fail "the login entry does not start the installed copy"

start_updates() {  # PACKAGE
  "$UPDATES" "$WORK" "$1" "$1.minisig" 0.2.30 > "$WORK/updates.out" 2>&1 &
  APP_PIDS+=($!)
  wait_for 10 grep -q '^updates ' "$WORK/updates.out" || fail "the update service did not start: $(cat "$WORK/updates.out")"
  local base; base=$(sed -n 's/^updates //p' "$WORK/updates.out")
  export GLIMMORA_TEST_UPDATER="{\"endpoint\":\"$base/v1/updates/linux/x86_64/0.2.29\",\"pubkey\":\"$(base64 -w0 "$WORK/key.pub")\",\"caFile\":\"$WORK/ca.pem\"}"
  SERVICE=$base
}

# 2. A package signed for another version is downloaded but never prepared.
pack "$WORK/wrong.tar.gz" 0.2.31
start_updates "$WORK/wrong.tar.gz"
write_settings '{"onboarded":true,"autoUpdate":true}'
APP="$ROOT/current/bin/glimmora" start_app
asked_for_package() { curl -sk "$SERVICE/__test/requests" | grep -q artifacts; }
wait_for 30 asked_for_package || fail "the installed copy did not download the offered package"
sleep 1
[ ! -e "$PREPARED/manifest.json" ] || fail "a package signed for another version was prepared"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true

# Packages a tar.gz crafted entry by entry (GNU tar would not write these) and signs it for 0.2.30.
craft() {  # OUT KIND
  python3 - "$1" "$2" "$APP" <<'PY'
import io, sys, tarfile
out, kind, app = sys.argv[1:4]
with tarfile.open(out, "w:gz") as t:
    t.add(app, arcname="bin/glimmora")
    if kind == "dotdot":
        data = b"outside"
        info = tarfile.TarInfo("../x"); info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    elif kind == "hardlink":
        info = tarfile.TarInfo("bin/copy"); info.type = tarfile.LNKTYPE; info.linkname = "bin/glimmora"
        t.addfile(info)
if kind == "truncated":
    data = open(out, "rb").read()
    open(out, "wb").write(data[: len(data) // 2])
PY
  minisign -S -s "$WORK/key.sec" -m "$1" -x "$1.minisig" -t "$(printf 'timestamp:1\tversion:0.2.30')" >/dev/null
}
tree() { (cd "$ROOT" && readlink current && find versions | sort); }
prepared_for() { grep -q "$(base64 -w0 "$1.minisig")" "$PREPARED/manifest.json" 2>/dev/null; }
# The settings window's app tab scrolled to its end, where the update panel is. A page that has
# just painted may not take the wheel yet: it is turned until the view has moved and then stands.
# The window is looked for afresh at every turn, since it may still have been on its way to its
# place, and a window that a running instance shows again opens on its AI tab: the app tab (the
# blue mark under the first tab's name) is chosen again whenever it is not the one shown.
view_sum() { import -window root -crop "800x600+$ORIGIN_X+$ORIGIN_Y" -depth 8 rgb:- | md5sum; }
app_tab() { blue 54 83; }
panel_shown() {
  local before="" after moved=0 end=$((SECONDS + 60)) at=""
  while :; do
    [ $SECONDS -lt $end ] || fail "the settings page did not scroll to its end"
    wait_for 20 origin_of '^Glimmora · Settings$' || fail "no settings window"
    if [ "$ORIGIN_X,$ORIGIN_Y" != "$at" ] || ! app_tab; then
      at="$ORIGIN_X,$ORIGIN_Y" before="" moved=0
      app_tab || { click_at 54 63; wait_for 3 app_tab || true; }
      xdotool mousemove $((ORIGIN_X + 400)) $((ORIGIN_Y + 400))
      continue
    fi
    [ -n "$before" ] || before=$(view_sum)
    for _ in 1 2 3 4 5 6 7 8; do xdotool click 5; sleep 0.1; done
    sleep 0.3
    after=$(view_sum)
    if [ "$after" != "$before" ]; then moved=1; elif [ "$moved" = 1 ]; then return 0; fi
    before=$after
  done
}
restart_button() { blue 628 447; }
no_restart_button() { ! restart_button; }

# 2b. Signed packages the installer refuses: prepared, then refused at "Restart to update"; the
# same process goes on and the installed tree is as it was.
for kind in dotdot hardlink truncated; do
  craft "$WORK/$kind.tar.gz" "$kind"
  start_updates "$WORK/$kind.tar.gz"
  APP="$ROOT/current/bin/glimmora" start_app --settings
  wait_for 30 prepared_for "$WORK/$kind.tar.gz" || fail "the $kind package was not prepared"
  before=$(tree)
  panel_shown
  wait_for 10 restart_button || fail "the panel offers no restart for the $kind package"
  click_until 628 447 no_restart_button
  sleep 1
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended on the refused $kind package"
  [ "$(tree)" = "$before" ] || fail "the refused $kind package changed the installed tree"
  import -window root "$WORK/refused-$kind.png"
  kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true
done

# 3. The real release: prepared by the first automatic check of a program started without
# arguments, as at login ...
start_updates "$WORK/good.tar.gz"
APP="$ROOT/current/bin/glimmora" start_app
# The refused packages above left their manifest, for the same version: only the good package's
# signature says that this release was prepared.
not_prepared() {
  echo "the offered release was not prepared; the service was asked for:"
  curl -sk "$SERVICE/__test/requests"
  echo "the prepared folder holds:"; ls -la "$PREPARED"
}
wait_for 60 prepared_for "$WORK/good.tar.gz" || fail "$(not_prepared)"
grep -q '"version":"0.2.30"' "$PREPARED/manifest.json" || fail "the manifest names another release"
old_pid=$APP_PID
# ... and installed by "Restart to update", in the settings window a second launch opened.
wait_for 30 app_ready || fail "the installed copy did not start"
"$ROOT/current/bin/glimmora" --settings >>"$WORK/app.log" 2>&1 || fail "the second launch with --settings failed"
panel_shown
wait_for 10 restart_button || fail "the panel shows no restart button: $(import -window root "$WORK/ready.png"; echo see ready.png)"
import -window root "$WORK/ready.png"
new_process() {
  local pid exe
  for pid in $(pgrep -f "^$ROOT/current/bin/glimmora"); do
    [ "$pid" != "$old_pid" ] || continue
    exe=$(readlink "/proc/$pid/exe") || continue
    case $exe in "$ROOT"/versions/0.2.30-*/bin/glimmora) NEW_PID=$pid; return 0 ;; esac
  done
  return 1
}
restarted() { ! kill -0 "$old_pid" 2>/dev/null && new_process; }
click_until 628 447 restarted
APP_PIDS+=("$NEW_PID")
wait_exit "$old_pid" 5
[ "$EXIT_CODE" = 0 ] || fail "the old process ended with $EXIT_CODE"
case $(readlink "$ROOT/current") in versions/0.2.30-*) ;; *) fail "current names $(readlink "$ROOT/current")" ;; esac
grep -qx "Exec=\"$ROOT/current/bin/glimmora\"" "$XDG_CONFIG_HOME/autostart/Glimmora.desktop" ||
  fail "the login entry changed"
args_of() { tr '\0' '\n' < "/proc/$1/cmdline"; }
[ "$(args_of "$NEW_PID")" = "$(printf '%s\n' "$ROOT/current/bin/glimmora" --settings)" ] ||
  fail "the restart started the new version with: $(args_of "$NEW_PID" | tr '\n' ' ')"
! tr '\0' '\n' < "/proc/$NEW_PID/environ" | grep -q '^LD_PRELOAD=' || fail "the new version inherited the web processes' preload"
# The new version is running: its settings window comes up again, showing it.
wait_for 20 origin_of '^Glimmora · Settings$' || fail "the new version shows no settings window"
import -window root "$WORK/restarted.png"

# 4. While the program runs, installing it again is refused and changes nothing.
before=$(tree)
if out=$("$APP" --install "$ROOT" 2>&1); then fail "an install while the program runs went ahead: $out"; fi
[ "$out" = "Glimmora está en marcha: ciérralo antes de instalarlo" ] || fail "the refused install said: $out"
# Also from a shell without the session's runtime folder: the data root's guard is the same.
if out=$(env -u XDG_RUNTIME_DIR "$APP" --install "$ROOT" 2>&1); then
  fail "an install without the runtime folder went ahead while the program runs: $out"
fi
[ "$out" = "Glimmora está en marcha: ciérralo antes de instalarlo" ] || fail "the refused install said: $out"
[ "$(tree)" = "$before" ] || fail "the refused install changed the installed tree"
kill "$NEW_PID"; wait_exit "$NEW_PID" 5

# 5. The release prepared above, offered again at the next start without arguments, is installed
# at start-up, though an AI task list cut short (as a disk fault leaves it) is there: it holds
# nothing back and is kept aside for the user. The new version comes back from a folder of its own
# with that start's arguments.
prepared_for "$WORK/good.tar.gz" || fail "the prepared release did not stay for the next start"
earlier_service=$SERVICE
start_updates "$WORK/good.tar.gz"
# A service keeps its address from one run to the next; this one listens on another port, and the
# release prepared from the earlier one names its download address there.
sed -i "s|$earlier_service/|$SERVICE/|" "$PREPARED/manifest.json"
grep -q "\"$SERVICE/" "$PREPARED/manifest.json" || fail "the prepared release names no download address"
TASKS="$CONFIG/ai/tasks.json"
install -d -m 700 "$CONFIG/ai"
printf '[\n  {\n    "id": "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b",\n    "ownerId": "u-1",\n    "status": "processing",\n' |
  head -c 63 > "$WORK/cut-short.json"
cp "$WORK/cut-short.json" "$TASKS"
before=$(readlink "$ROOT/current")
APP="$ROOT/current/bin/glimmora" start_app
old_pid=$APP_PID
switched_and_restarted() { [ "$(readlink "$ROOT/current")" != "$before" ] && restarted; }
wait_for 60 switched_and_restarted || fail "the prepared release was not installed at start-up"
APP_PIDS+=("$NEW_PID")
wait_exit "$old_pid" 5
[ "$EXIT_CODE" = 0 ] || fail "the process that installed at start-up ended with $EXIT_CODE"
[ "$(readlink "/proc/$NEW_PID/exe")" = "$ROOT/$(readlink "$ROOT/current")/bin/glimmora" ] ||
  fail "the new version runs from $(readlink "/proc/$NEW_PID/exe"), not from $(readlink "$ROOT/current")"
[ "$(args_of "$NEW_PID")" = "$ROOT/current/bin/glimmora" ] ||
  fail "the install at start-up started the new version with: $(args_of "$NEW_PID" | tr '\n' ' ')"
cmp -s "$WORK/cut-short.json" "$TASKS.roto" || fail "the cut-short task list was not kept aside as $TASKS.roto"
grep -qF "ai task list kept aside as $TASKS.roto" "$WORK/app.log" || fail "the log does not say where the task list went"
kill "$NEW_PID"; wait_exit "$NEW_PID" 5

# 6. The built-in update service, which does not exist yet: "Check for updates" answers at once
# with the red sentence, and the button can be pressed again.
unset GLIMMORA_TEST_UPDATER
write_settings '{"onboarded":true,"autoUpdate":false}'
APP="$ROOT/current/bin/glimmora" start_app --settings
panel_shown
count_where() {  # X Y W H CONDITION: pixels of that part of the window that meet the condition
  import -window root -crop "${3}x${4}+$((ORIGIN_X + $1))+$((ORIGIN_Y + $2))" -depth 8 png:- |
    convert png:- -fx "($5) ? 1 : 0" -format '%[fx:round(mean * w * h)]' info:
}
red_line() { [ "$(count_where 80 525 400 30 'r > 0.6 && g < 0.4 && b < 0.4')" -gt 20 ]; }
check_button_enabled() { [ "$(count_where 616 479 132 23 'b > 0.6 && r < 0.3')" -gt 20 ]; }
sleep 1
! red_line || fail "the panel showed an error before any check"
check_button_enabled || fail "no enabled \"Check for updates\" button: $(import -window root "$WORK/check.png"; echo see check.png)"
click_until 681 490 red_line
check_button_enabled || fail "\"Check for updates\" stayed disabled after the failed check"
import -window root "$WORK/check-failed.png"
echo "update: ok"
