#!/usr/bin/env bash
# Checks that bench/run_bench.sh ends with exit status 1 when a target is
# missed and 0 when every target is met, without timing anything: the
# script is run on its smallest workload (one log of 1.2 MB), once, on one
# processor, with a stand-in for dalven whose peak memory meets or misses
# the memory target (16 MiB) by far. The speed targets are not judged on
# this workload.
#
#   run_bench_status.sh SOURCE_DIR
#
# Skipped (exit status 77) where the script's tools are missing.
set -euo pipefail

source_dir=$1
bench=$source_dir/bench/run_bench.sh
for tool in /usr/bin/time taskset python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Stand-ins for dalven that write an OBITS.CSV: a shell of about 1 MiB,
# and one that also holds 64 MiB, touched.
stand_in() {
  local program=$scratch/$1 body=$2
  printf '#!/bin/sh\n%s\n' "$body" >"$program"
  chmod +x "$program"
  echo "$program"
}

# Runs the script with the program $1; prints its exit status.
bench_status() {
  local status=0
  "$bench" --runs 1 --cpus 1 --only longname "$1" "$scratch/data" \
    >"$scratch/out.txt" 2>&1 || status=$?
  cat "$scratch/out.txt" >&2
  echo "$status"
}

small=$(stand_in small 'printf x >OBITS.CSV')
big=$(stand_in big "exec python3 -c 'data = b\"x\" * (64 << 20); open(\"OBITS.CSV\", \"wb\").write(data[:1])'")

status=$(bench_status "$small")
[[ $status == 0 ]] || { echo "FAILED: every target met, exit status $status"; exit 1; }
grep -q 'peak RSS.*PASS$' "$scratch/out.txt" || { echo "FAILED: no PASS line"; exit 1; }

status=$(bench_status "$big")
[[ $status == 1 ]] || { echo "FAILED: a target missed, exit status $status"; exit 1; }
grep -q 'peak RSS.*FAIL$' "$scratch/out.txt" || { echo "FAILED: no FAIL line"; exit 1; }

echo "run_bench.sh: exit status 0 when the targets are met, 1 when one is missed"
