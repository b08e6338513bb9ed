#!/usr/bin/env bash
# A new user's account, against the loopback sign-in and credits services: "Account" signs up
# with the e-mailed code and shows the balance the credits service handed out for that sign-in;
# a restart refreshes the stored sign-in once and keeps it signed in; "Pay now" gives the browser
# the payment page exactly; signing out empties the keyring; a forgotten password is reset with a
# recovery code and the new one signs in.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/account_lib.sh"

start_fakes --checkout-url "https://pay.example.com/test/cs_e2e_1"
export GLIMMORA_TEST_CHECKOUT_HOST=pay.example.com

# The user's browser: records the address it was asked to open.
export XDG_DATA_HOME="$WORK/data"
mkdir -p "$XDG_DATA_HOME/applications"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$WORK/opened-urls" > "$WORK/browser"
chmod +x "$WORK/browser"
printf '[Desktop Entry]\nType=Application\nName=test browser\nNoDisplay=true\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' \
  "$WORK/browser" > "$XDG_DATA_HOME/applications/e2e-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

balances() { curl -sf "$AI_URL/__test/balances"; }
token_other_than() { stored_token && [ "$TOKEN" != "$1" ]; }
no_stored_token() { ! secret-tool lookup target "$TARGET" >/dev/null 2>&1; }
write_settings '{"onboarded":true}'
start_app --settings
open_account_tab sign_in_form

# 1. Sign up: the code e-mail, then the code signs in and the token goes to the keyring.
sign_up
FIRST_TOKEN=$TOKEN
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
fill_form_until 400 274 "brand-new-pass" 2 "brand-new-pass" -- sign_in_form
no_stored_token || fail "the reset left a sign-in in the keyring"
fill_form_until 420 361 "$EMAIL" 1 "brand-new-pass" -- stored_token
wait_for 15 signed_in || fail "the tab does not show the account after signing in"
echo "PASS"
