#!/usr/bin/env bash
# PSS of one process by mapping, largest first: anonymous memory under its kind ([heap],
# [anon:NAME], plain anonymous), files and shared segments by name, libraries summed per file.
#   bench/smaps_by_mapping.sh FILE [TOP]   FILE: a copy of /proc/PID/smaps; TOP rows (25)
set -euo pipefail
awk '
  /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "(anonymous)"; for (i = 7; i <= NF; i++) name = name " " $i; next }
  /^Pss:/ { pss[name] += $2; total += $2 }
  END {
    for (n in pss) if (pss[n] > 0) printf "%9.1f  %s\n", pss[n] / 1024, n
    printf "%9.1f  %s\n", total / 1024, "(all)"
  }' "$1" | sort -rn | head -n "${2:-25}"
