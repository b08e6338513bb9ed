# The loopback sign-in and AI services, the program pointed at them, and signing up through the
# settings window's account tab (whose controls sit where the English texts put them); sourced
# after lib.sh.

FAKES=${5:?usage: test.sh glimmora paint_screens key_sink scroll_viewer fake_services}

# The page's texts, and so where its controls sit, follow the language.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES

start_fakes() {  # [fake_services options]
  "$FAKES" --apikey e2e-key "$@" > "$WORK/fakes.out" 2>&1 < /dev/null &
  APP_PIDS+=($!)
  wait_for 10 grep -q '^ai ' "$WORK/fakes.out" || fail "the fake services did not start: $(cat "$WORK/fakes.out")"
  AUTH_URL=$(sed -n 's/^auth //p' "$WORK/fakes.out")
  AI_URL=$(sed -n 's/^ai //p' "$WORK/fakes.out")
  export GLIMMORA_AUTH_SERVICE_URL=$AUTH_URL GLIMMORA_AI_SERVICE_URL=$AI_URL GLIMMORA_TEST_AUTH_KEY=e2e-key
}
# A project of its own, so that no other run's sign-in is in the shared keyring.
export GLIMMORA_TEST_PROJECT_REF="e2e-$$"
TARGET="Glimmora/Supabase/e2e-$$"
account_cleanup() { secret-tool clear target "$TARGET" 2>/dev/null || true; cleanup; }
trap 'report_unreported_end $? "$BASH_COMMAND"; account_cleanup' EXIT

# The job requests the AI service got, one line each: "<route> <parts>" (part names, in order).
job_requests() {
  curl -sf "$AI_URL/__test/job-requests" |
    python3 -c 'import json,sys
for r in json.load(sys.stdin): print(r["route"], ",".join(p["name"] for p in r["parts"]))'
}
requests_to() { job_requests | grep -c "^$1\$" || true; }  # ROUTE-AND-PARTS (a regular expression)
has_requests() { [ "$(requests_to "$1")" -ge "$2" ]; }  # ROUTE-AND-PARTS N: at least N

EMAIL=ana@example.com
code_sent() { CODE=$(curl -sf "${AUTH_URL%/auth/v1}/__test/code?email=$EMAIL") && [ "$CODE" != "${1:-}" ]; }
stored_token() { TOKEN=$(secret-tool lookup target "$TARGET" 2>/dev/null) && [ -n "$TOKEN" ]; }
type_into() {  # X Y TEXT: replaces a field's text
  click_at "$1" "$2"
  xdotool key ctrl+a BackSpace
  xdotool type --delay 15 "$3"
}

# The tab's states, told by their main buttons (a spot of the button beside its label).
sign_in_form() { blue 300 461; }
sign_up_form() { blue 300 422 && ! blue 300 461; }
recovery_form() { blue 300 326 && ! blue 300 461; }
code_ready() { blue 300 355; }  # the verify button, enabled once the code is whole
new_password_form() { blue 300 374 && ! blue 300 461; }
signed_in() { blue 300 536 && ! blue 300 461; }

open_account_tab() {
  wait_for 60 window_visible '^Glimmora · Settings$' || fail "no settings window"
  origin_of '^Glimmora · Settings$' || fail "the settings window has no geometry"
  local end=$((SECONDS + 30))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "the account tab did not show what it should ($*)"
    click_at 413 63
    if wait_for 2 "$@"; then break; fi
  done
}

# The web view queues clicks apart from keys, so a click on the next field can overtake the last
# keys typed into the one before, and a click on a button can reach the form before them. A form
# is therefore filled by keys alone: a click puts the focus into its first field (which turns the
# field's border, 19 px above the point, blue), Tab goes on (over a password's visibility button
# too) and Return sends; the whole form is typed again while CONDITION does not follow.
fill_form_until() {  # X Y TEXT [TABS TEXT]... -- CONDITION...
  local x=$1 y=$2 attempt args=() condition=()
  shift 2
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  condition=("$@")
  for attempt in 1 2 3; do
    click_until "$x" "$y" blue "$x" $((y - 19))
    local i=0 tabs
    while [ $i -lt ${#args[@]} ]; do
      if [ $i -gt 0 ]; then
        for tabs in $(seq "${args[i]}"); do xdotool key Tab; done
        i=$((i + 1))
      fi
      xdotool key ctrl+a BackSpace
      xdotool type --delay 15 "${args[i]}"
      i=$((i + 1))
    done
    xdotool key Return
    wait_for 10 "${condition[@]}" && return 0
  done
  fail "the form did not lead to ${condition[*]}"
}

# Signs up as $EMAIL on the open account tab: the code e-mail, then the code signs in and the
# token goes to the keyring.
sign_up() {
  click_until 294 504 sign_up_form
  fill_form_until 420 274 "$EMAIL" 1 "secret-pass-1" 2 "secret-pass-1" -- code_sent
  type_into 420 302 "$CODE"
  wait_for 5 code_ready || fail "the code field did not take the code"
  click_until 300 355 stored_token
  wait_for 15 signed_in || fail "the tab does not show the account after signing up"
}

# The program started with its settings window, signed up there, and the window closed again, the
# way a new user gets to the AI work.
start_signed_in_app() {
  start_app --settings --crono
  open_account_tab sign_in_form
  sign_up
  "$PAINT" close "$(xdotool search --name '^Glimmora · Settings$' | sed -n 1p)"
  wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Glimmora · Settings\$'" || fail "the settings window stayed"
  wait_for 30 app_ready || fail "the overlays were not warmed up"
}
