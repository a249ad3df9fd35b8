#!/usr/bin/env bash
# Builds the fuzz targets with clang++ and runs each for a bounded time,
# starting from the seed corpus in fuzz/corpus/<target>/. Fails on any crash,
# leak, timeout or out-of-memory; the input that found it is kept under the
# build folder, in fuzz-findings/<target>/.
#
# Usage: fuzz/run.sh [SECONDS_PER_TARGET]   (default 60)
# Environment: DALVEN_FUZZ_BUILD, the build folder (default build-fuzz).
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${DALVEN_FUZZ_BUILD:-$root/build-fuzz}"
targets=(fuzz_readers fuzz_report)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDALVEN_FUZZ=ON -DDALVEN_TESTS=OFF \
  >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)" >/dev/null

failed=0
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the repository stay.
  scratch="$(mktemp -d)"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$findings"
  echo "== $target: ${seconds} s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$scratch" "$root/fuzz/corpus/$target" \
      >"$findings/log.txt" 2>&1; then
    failed=1
    echo "!! $target found a fault; its log and input are in $findings" >&2
    tail -n 40 "$findings/log.txt" >&2
  else
    grep -E '^Done [0-9]+ runs' "$findings/log.txt" || true
  fi
  rm -rf "$scratch"
done
exit "$failed"
