#!/usr/bin/env bash
# A new user's account, against the loopback sign-in and credits services: "Account" signs up
# with the e-mailed code and shows the balance the credits service handed out for that sign-in;
# a restart refreshes the stored sign-in once and keeps it signed in; "Pay now" gives the browser
# the payment page exactly; signing out empties the keyring; a forgotten password is reset with a
# recovery code and the new one signs in.
. "$(dirname "$0")/lib.sh"
FAKES=${5:?usage: account.test.sh glimmora paint_screens key_sink scroll_viewer fake_services}

# The page's texts, and so where its controls sit, follow the language.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES

# The services, and the program pointed at them.
"$FAKES" --apikey e2e-key --checkout-url "https://pay.example.com/test/cs_e2e_1" > "$WORK/fakes.out" 2>&1 < /dev/null &
APP_PIDS+=($!)
wait_for 10 grep -q '^ai ' "$WORK/fakes.out" || fail "the fake services did not start: $(cat "$WORK/fakes.out")"
AUTH_URL=$(sed -n 's/^auth //p' "$WORK/fakes.out")
AI_URL=$(sed -n 's/^ai //p' "$WORK/fakes.out")
export GLIMMORA_AUTH_SERVICE_URL=$AUTH_URL GLIMMORA_AI_SERVICE_URL=$AI_URL
export GLIMMORA_TEST_AUTH_KEY=e2e-key GLIMMORA_TEST_CHECKOUT_HOST=pay.example.com
# A project of its own, so that no other run's sign-in is in the shared keyring.
export GLIMMORA_TEST_PROJECT_REF="e2e-$$"
TARGET="Glimmora/Supabase/e2e-$$"
account_cleanup() { secret-tool clear target "$TARGET" 2>/dev/null || true; cleanup; }
trap account_cleanup EXIT

# The user's browser: records the address it was asked to open.
export XDG_DATA_HOME="$WORK/data"
mkdir -p "$XDG_DATA_HOME/applications"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$WORK/opened-urls" > "$WORK/browser"
chmod +x "$WORK/browser"
printf '[Desktop Entry]\nType=Application\nName=test browser\nNoDisplay=true\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' \
  "$WORK/browser" > "$XDG_DATA_HOME/applications/e2e-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

EMAIL=ana@example.com
code_sent() { CODE=$(curl -sf "${AUTH_URL%/auth/v1}/__test/code?email=$EMAIL") && [ "$CODE" != "${1:-}" ]; }
balances() { curl -sf "$AI_URL/__test/balances"; }
stored_token() { TOKEN=$(secret-tool lookup target "$TARGET" 2>/dev/null) && [ -n "$TOKEN" ]; }
token_other_than() { stored_token && [ "$TOKEN" != "$1" ]; }
no_stored_token() { ! secret-tool lookup target "$TARGET" >/dev/null 2>&1; }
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
    wait_for 2 "$@" && break
  done
}
# Links and buttons are clicked until the tab shows the state they lead to (click_until): the web
# view queues keys and clicks apart, so a click can reach a form before the last keys typed into
# it and do nothing.
write_settings '{"onboarded":true}'
start_app --settings
open_account_tab sign_in_form

# 1. Sign up: the code e-mail, then the code signs in and the token goes to the keyring.
click_until 294 504 sign_up_form
type_into 420 274 "$EMAIL"
type_into 400 322 "secret-pass-1"
type_into 400 370 "secret-pass-1"
click_until 300 422 code_sent
type_into 420 302 "$CODE"
wait_for 5 code_ready || fail "the code field did not take the code"
click_until 300 355 stored_token
FIRST_TOKEN=$TOKEN
wait_for 15 signed_in || fail "the tab does not show the account after signing up"
wait_for 15 bash -c "[ \"\$(curl -sf '$AI_URL/__test/balances')\" -ge 1 ]" ||
  fail "no balance was handed out for the new sign-in"

# 2. Restart: the stored sign-in is refreshed (the service rotates the token) and still signed in.
kill "$APP_PID"
wait_exit "$APP_PID" 20
[ "$EXIT_CODE" != timeout ] || fail "the program did not end on SIGTERM"
start_app --settings
wait_for 30 token_other_than "$FIRST_TOKEN" || fail "the restart did not refresh the stored sign-in"
open_account_tab signed_in
ROTATED=$TOKEN
BEFORE=$(balances)
wait_for 20 bash -c "[ \"\$(curl -sf '$AI_URL/__test/balances')\" -gt $BEFORE ]" ||
  fail "no balance was handed out after the restart"
stored_token && [ "$TOKEN" = "$ROTATED" ] || fail "the sign-in was refreshed more than once"
import -window root "$WORK/signed-in.png"

# 3. Pay now: the browser gets the service's payment page, exactly.
click_until 300 536 test -s "$WORK/opened-urls"
[ "$(sort -u "$WORK/opened-urls")" = "https://pay.example.com/test/cs_e2e_1" ] ||
  fail "the browser got $(cat "$WORK/opened-urls")"

# 4. Sign out: the keyring forgets the sign-in.
click_until 730 127 sign_in_form
wait_for 10 no_stored_token || fail "signing out left the sign-in in the keyring"

# 5. Forgotten password: a recovery code, a new password, and that password signs in.
SIGNUP_CODE=$CODE
click_until 538 504 recovery_form
type_into 420 274 "$EMAIL"
click_until 300 326 code_sent "$SIGNUP_CODE"
type_into 420 302 "$CODE"
wait_for 5 code_ready || fail "the code field did not take the recovery code"
click_until 300 355 new_password_form
type_into 400 274 "brand-new-pass"
type_into 400 322 "brand-new-pass"
click_until 300 374 sign_in_form
no_stored_token || fail "the reset left a sign-in in the keyring"
type_into 420 361 "$EMAIL"
type_into 400 409 "brand-new-pass"
click_until 300 461 stored_token
wait_for 15 signed_in || fail "the tab does not show the account after signing in"
echo "PASS"
