#!/usr/bin/env bash
# A signed-in user's AI restyling, against the loopback services: "AI Arrange" on a selection
# brings up the feedback popup and sends the picture as one job; quitting while the job runs and
# starting again asks the service after that same job (no second upload); when it completes, the
# service's picture lands in the save folder as Glimmora-AI-<time>-<uuid>.png and the completion
# toast comes up, whose click shows the settings window on its AI tab.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/account_lib.sh"

# Jobs stay "processing" until the test completes them.
start_fakes --job-polls 1000000
SAVES="$WORK/saves"
mkdir -p "$SAVES"
TASKS="$XDG_CONFIG_HOME/com.oskan.pavolkin/ai/tasks.json"

task_status() { python3 -c 'import json,sys; print(" ".join(t["status"] for t in json.load(open(sys.argv[1]))))' "$TASKS"; }
status_is() { [ "$(task_status 2>/dev/null)" = "$1" ]; }
results() { find "$SAVES" -maxdepth 1 -name 'Glimmora-AI-*.png' | wc -l; }

# Watches for a window named NAME to stand on the desktop until the test ends, and marks that it
# did in FILE: the popups come and go by themselves.
watch_window() {  # NAME FILE
  ( while :; do window_visible "$1" && { touch "$2"; exit 0; }; sleep 0.05; done ) &
  APP_PIDS+=($!)
}

paint_desktop
write_settings "{\"onboarded\":true,\"saveDirectory\":\"$SAVES\",\"captureFlow\":\"toolbar\",\"copyAfterCapture\":false}"
start_signed_in_app

# 1. The hot key, a selection, "AI Arrange" (the toolbar 10 px below the selection).
SHOWN=$(shown_count 0)
xdotool mousemove 1700 1000 key ctrl+shift+2
capture_and_wait "$SHOWN"
xdotool mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 700 500 mouseup 1
ORIGIN_X=0 ORIGIN_Y=0
wait_for 10 blue 1000 536 || { import -window root "$WORK/no-toolbar.png"; fail "the overlay toolbar did not show below the selection"; }
watch_window '^Glimmora · 开始整理$' "$WORK/feedback-seen"
click_until 350 536 has_requests 'POST /v1/jobs .*' 1
[ "$(requests_to 'POST .*')" -eq 1 ] || fail "one click sent more than one job: $(job_requests)"
[ "$(requests_to 'POST /v1/jobs output_ratio,output_language,request_id,file,prompt_profile')" -eq 1 ] ||
  fail "the job did not carry one picture: $(job_requests)"
wait_for 10 test -e "$WORK/feedback-seen" || fail "the feedback popup did not show"
wait_for 10 overlays_parked || fail "the overlays stayed after AI Arrange"
status_is processing || fail "the task is not processing: $(task_status)"
import -window root "$WORK/submitted.png"

# 2. Quit while the job runs; the next start asks after the same job, uploading nothing.
wait_for 20 has_requests 'GET /v1/jobs/.*' 1 || fail "the job was never asked after: $(job_requests); $(cat "$TASKS")"
kill "$APP_PID"
wait_exit "$APP_PID" 20
[ "$EXIT_CODE" != timeout ] || fail "the program did not end on SIGTERM"
status_is processing || fail "quitting changed the task: $(task_status)"
polls=$(requests_to 'GET /v1/jobs/.*')
start_app --crono
wait_for 30 has_requests 'GET /v1/jobs/.*' $((polls + 1)) || fail "the restart did not resume the job"
[ "$(requests_to 'POST .*')" -eq 1 ] || fail "the restart sent the picture again: $(job_requests)"

# 3. The job completes: the service's picture in the save folder, the toast, and its click.
watch_window '^Glimmora · 整理完成$' "$WORK/toast-seen"
curl -sf -d "" "$AI_URL/__test/complete-jobs" >/dev/null || fail "the fake did not complete the jobs"
wait_for 30 status_is completed || fail "the task did not complete: $(task_status)"
# The toast leaves after four seconds unless the pointer rests on it: on a busy machine the checks
# below can take longer, so the pointer goes onto it as soon as it is there.
wait_for 20 test -e "$WORK/toast-seen" || fail "the completion toast did not show"
wait_for 10 origin_of '^Glimmora · 整理完成$' || fail "the toast left before it could be clicked"
xdotool mousemove $((ORIGIN_X + 60)) $((ORIGIN_Y + 40))
[ "$(results)" -eq 1 ] || fail "$(results) results in the save folder"
result=$(find "$SAVES" -maxdepth 1 -name 'Glimmora-AI-*.png')
[[ "$(basename "$result")" =~ ^Glimmora-AI-[0-9]{8}-[0-9]{6}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png$ ]] ||
  fail "the result is named $(basename "$result")"
# The service's picture is 1 x 1; the selection was 400 x 300.
[ "$(identify -format '%wx%h' "$result")" = 1x1 ] || fail "the saved result is not the service's picture"
import -window root "$WORK/toast.png"
click_until 60 40 window_visible '^Glimmora · Settings$'
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Glimmora · 整理完成\$'" || fail "the toast stayed after its click"
origin_of '^Glimmora · Settings$'
import -window root "$WORK/ai-tab.png"
kill -0 "$APP_PID" || fail "the program ended"
echo "ai: ok"
