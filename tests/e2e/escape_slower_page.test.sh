#!/usr/bin/env bash
# Escape ends a capture only when its page has stopped, never when it is only slow: five rounds of
# the mosaic capture of escape_slow_page_lib.sh with 10 busy loops beside the program on its two
# cores, where the page works for seconds before it gets to the Escape. The capture stays up, its
# selection too, and the tool is dropped once the page catches up; a second Escape then leaves the
# capture, and nothing was copied. escape_slow_page.test.sh: the same beside 6.
E2E_WATCHDOG_SECONDS=870
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/escape_slow_page_lib.sh"
slow_page_start
slow_page_rounds 10 5
echo "escape slower page: ok"
