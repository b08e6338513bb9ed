#!/usr/bin/env bash
# A signed-in user's AI restyling of several captures and of a scrolling capture, against the
# loopback services: two selections gathered with "AI Arrange multiple images", then "Start
# arranging", go up as one multi-image job with two pictures; the scrolling toolbar's "AI Arrange"
# sends its stitched picture as one job.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/scroll_lib.sh"
. "$(dirname "$0")/account_lib.sh"

start_fakes

start_viewer
write_settings '{"onboarded":true,"captureFlow":"toolbar","copyAfterCapture":false}'
start_signed_in_app

COLLECTED="$XDG_CACHE_HOME/pavolkin/collection"
pictures() { find "$COLLECTED" -name '*.png' 2>/dev/null | wc -l; }
holds() { [ "$(pictures)" -eq "$1" ]; }
bar_mapped() {
  local id; id=$(xdotool search --name '^Glimmora · 多图整理$' 2>/dev/null | sed -n 1p)
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'IsViewable'
}
bar_hidden() { ! bar_mapped; }
# The selection (300,200)-(700,500): the overlay toolbar stands 10 px below it, "Copy" at its
# right end and "AI Arrange multiple images" in the middle; during a collection the collection
# bar stands below the toolbar, "Continue capture" on its left and the blue "Start arranging"
# beside it.
select_area() {
  xdotool mousemove 300 200 mousedown 1 mousemove 500 350 mousemove 700 500 mouseup 1
  ORIGIN_X=0 ORIGIN_Y=0
  wait_for 10 blue 1000 536 || fail "the overlay toolbar did not show below the selection"
}
collection_bar_up() { blue 650 590; }

# 1. The first picture: "AI Arrange multiple images", then "Continue capture".
SHOWN=$(shown_count 0)
open_overlay
select_area
click_until 510 536 collection_bar_up
click_until 430 590 holds 1
wait_for 20 bar_mapped || fail "the collection's toolbar window did not show"
import -window root "$WORK/collection-window.png"

# 2. The second selection and "Start arranging": one multi-image job with both pictures.
open_overlay
select_area
wait_for 10 collection_bar_up || fail "the collection bar did not show during the collection"
click_until 650 590 has_requests 'POST /v1/multi-jobs .*' 1
[ "$(requests_to 'POST .*')" -eq 1 ] || fail "more than one job was sent: $(job_requests)"
[ "$(requests_to 'POST /v1/multi-jobs output_ratio,output_language,request_id,files,files,prompt_profile')" -eq 1 ] ||
  fail "the job did not carry the two pictures: $(job_requests)"
wait_for 10 holds 0 || fail "the collection kept its pictures after they were sent"
wait_for 10 bar_hidden || fail "the collection's toolbar window stayed"
wait_for 10 overlays_parked || fail "the overlays stayed after Start arranging"

# 3. A scrolling capture's "AI Arrange" (found by hovering along its toolbar): one job with the
# stitched picture, and the capture's windows go.
open_overlay
choose_scroll_capture "$VX" "$VY" $VW $VH
# The id is kept from the search that found the toolbar: a second search a moment later found
# nothing on a loaded machine.
TB=
toolbar_found() { TB=$(toolbar_id) && [ -n "$TB" ] && geometry_of "$TB"; }
wait_for 10 toolbar_found || fail "no scrolling toolbar"
xdotool mousemove $((VX + VW / 2)) $((VY + VH / 2))
scroll_notches 2
ai_x=""
for dx in $(seq 6 4 "$GW"); do
  xdotool mousemove $((GX + dx)) $((GY + GH / 2))
  wait_for 1 title_is "$TB" "AI Arrange" && { ai_x=$((GX + dx + 8)); break; }
done
[ -n "$ai_x" ] || fail "the scrolling toolbar has no AI Arrange item"
xdotool mousemove "$ai_x" $((GY + GH / 2)) click 1
wait_for 20 has_requests 'POST /v1/jobs .*' 1 || { import -window root "$WORK/no-scroll-job.png"; fail "the scrolling capture sent no job: $(job_requests)"; }
[ "$(requests_to 'POST /v1/jobs output_ratio,output_language,request_id,file,prompt_profile')" -eq 1 ] ||
  fail "the scrolling capture's job did not carry one picture: $(job_requests)"
wait_for 10 frame_gone || fail "the scrolling capture's windows stayed after AI Arrange"
kill -0 "$APP_PID" || fail "the program ended"
echo "ai collection and scroll: ok"
