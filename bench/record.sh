#!/usr/bin/env bash
# The recorder's benchmark under the test services (Xvfb with two monitors, openbox, PulseAudio
# with the "spk" sink and the "mic" sine). Prints the figures of every run; nothing is asserted.
#   bench/record.sh build/bench/bench_record [--seconds N] [--preset P]... [--cores all|N]...
set -euo pipefail
BENCH=${1:?usage: record.sh path/to/bench_record [--seconds N] [--preset P]... [--cores all|N]...}
shift
exec "$(dirname "$0")/../scripts/services" run -- "$BENCH" "$@"
