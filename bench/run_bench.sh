#!/usr/bin/env bash
# Times `dalven /R` against a plain pass over the same bytes, on a warm file
# cache, and checks the speed and memory targets.
#
#   bench/run_bench.sh [--runs N] [--quick] DALVEN [DATA_FOLDER]
#
# Workloads (made once by generate_logs.py in DATA_FOLDER, default
# /tmp/dalven-bench, and made again when the generator changes):
#   big    about 1 GiB in 200 logs; reference `LC_ALL=C grep -c "Found obituary"`
#   small  10,000 logs of about 10 KiB; reference `cat` of all the files
#   tenth  the first 20 logs of big (a tenth of its bytes), for linearity
# Each command runs once to warm the cache, then N times (default 5) with
# the two sides alternating; the median wall time counts. The OBITS.CSV of
# the run before is removed (untimed) before each run: emptying a report of
# hundreds of megabytes that is still waiting in the file cache to be
# written costs the kernel a good part of a second, which is no part of
# making the report (it is measured once apart, for the big workload). Peak resident
# memory comes from /usr/bin/time -v. The SHA-256 of OBITS.CSV and of the
# console output are printed, to compare runs before and after a change.
# --quick makes every workload a tenth as big (to try the script out).
# The exit status is 1 when a target is missed.
set -euo pipefail
export LC_ALL=C

runs=5
scale=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --quick) scale=10; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 ]]; then
  echo "usage: run_bench.sh [--runs N] [--quick] DALVEN [DATA_FOLDER]" >&2
  exit 2
fi
dalven="$(realpath "$1")"
data="${2:-/tmp/dalven-bench}"
[[ $scale -eq 1 ]] || data="$data-quick"
here="$(cd "$(dirname "$0")" && pwd)"
generator="$here/generate_logs.py"
[[ -x "$dalven" ]] || { echo "run_bench.sh: $dalven is not a program" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "run_bench.sh: needs /usr/bin/time (package time)" >&2; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

gib=$((1024 * 1024 * 1024))
big_logs=$((200 / scale))
big_log_bytes=$((gib / 200))
small_logs=$((10000 / scale))
small_log_bytes=10240

# Makes FOLDER with LOGS logs of LOG_BYTES each, unless it already holds
# exactly what this generator gives for them.
make_folder() {
  local folder="$1" logs="$2" log_bytes="$3" seed="$4"
  local stamp
  stamp="$(sha256sum "$generator" | cut -c1-16) $logs $log_bytes $seed"
  if [[ -f "$folder.stamp" && "$(cat "$folder.stamp")" == "$stamp" ]]; then
    return
  fi
  rm -rf "$folder" "$folder.stamp"
  python3 "$generator" "$folder" --logs "$logs" --log-bytes "$log_bytes" \
    --seed "$seed" >&2
  echo "$stamp" > "$folder.stamp"
}

# The first COUNT logs of FROM, linked into TO.
link_folder() {
  local from="$1" to="$2" count="$3"
  rm -rf "$to"
  mkdir -p "$to"
  local name
  for name in $(cd "$from" && ls -- *.OBT | head -n "$count"); do
    ln "$from/$name" "$to/$name"
  done
}

folder_bytes() { cat -- "$1"/*.OBT | wc -c; }

microseconds() { local t="${EPOCHREALTIME/[.,]/}"; echo "$((10#$t))"; }

# Runs a command in FOLDER under /usr/bin/time; appends its wall time in
# microseconds to TIMES and its peak resident set (KiB) to RSS.
timed() {
  local folder="$1" times="$2" rss="$3" out="$4"
  shift 4
  local start end
  start=$(microseconds)
  (cd "$folder" && /usr/bin/time -v -o "$scratch/time.txt" "$@" > "$out")
  end=$(microseconds)
  echo $((end - start)) >> "$times"
  awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time.txt" \
    >> "$rss"
}

median() { sort -n "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
largest() { sort -n "$1" | tail -n 1; }
seconds() { awk -v us="$1" 'BEGIN {printf "%.3f", us / 1e6}'; }
rate() { awk -v b="$1" -v us="$2" 'BEGIN {printf "%.0f", b / us}'; }  # MB/s
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
within() { awk -v v="$1" -v limit="$2" 'BEGIN {exit !(v <= limit)}'; }

# Times dalven and a reference command (its output going to REFERENCE_OUT)
# alternately over FOLDER; sets DALVEN_US, REFERENCE_US, DALVEN_KIB and the
# checksums.
compare() {
  local name="$1" folder="$2" reference="$3" reference_out="$4"
  local d="$scratch/$name"
  mkdir -p "$d"
  : > "$d/dalven.times"; : > "$d/dalven.rss"
  : > "$d/ref.times"; : > "$d/ref.rss"
  # Warm-up: reads every log into the file cache.
  timed "$folder" /dev/null /dev/null "$d/console.txt" run_dalven_program
  timed "$folder" /dev/null /dev/null "$reference_out" "$reference"
  local i
  for ((i = 0; i < runs; i++)); do
    rm -f "$folder/OBITS.CSV"
    timed "$folder" "$d/dalven.times" "$d/dalven.rss" "$d/console.txt" \
      run_dalven_program
    timed "$folder" "$d/ref.times" "$d/ref.rss" "$reference_out" "$reference"
  done
  DALVEN_US=$(median "$d/dalven.times")
  REFERENCE_US=$(median "$d/ref.times")
  DALVEN_KIB=$(largest "$d/dalven.rss")
  REPORT_SHA=$(sha256sum "$folder/OBITS.CSV" | cut -c1-64)
  CONSOLE_SHA=$(sha256sum "$d/console.txt" | cut -c1-64)
}

# /usr/bin/time runs programs, not shell functions: the commands are
# written out as small scripts.
write_commands() {
  cat > "$scratch/run_dalven_program" <<EOF
#!/bin/sh
exec env -u COMSPEC "$dalven" /R
EOF
  cat > "$scratch/grep_reference" <<'EOF'
#!/bin/sh
LC_ALL=C exec grep -c "Found obituary" -- *.OBT
EOF
  cat > "$scratch/cat_reference" <<'EOF'
#!/bin/sh
exec cat -- *.OBT
EOF
  chmod +x "$scratch"/run_dalven_program "$scratch"/grep_reference \
    "$scratch"/cat_reference
  PATH="$scratch:$PATH"
}

failed=0
verdict() {
  if within "$1" "$2"; then echo "PASS"; else failed=1; echo "FAIL"; fi
}

show() {
  local name="$1" bytes="$2" files="$3" reference="$4"
  printf '%-6s %5d logs %8.1f MiB  dalven %7ss %6s MB/s  %-5s %7ss %6s MB/s  ratio %5s  peak RSS %6.2f MiB\n' \
    "$name" "$files" "$(awk -v b="$bytes" 'BEGIN {print b / 1048576}')" \
    "$(seconds "$DALVEN_US")" "$(rate "$bytes" "$DALVEN_US")" \
    "$reference" "$(seconds "$REFERENCE_US")" \
    "$(rate "$bytes" "$REFERENCE_US")" "$(ratio "$DALVEN_US" "$REFERENCE_US")" \
    "$(awk -v k="$DALVEN_KIB" 'BEGIN {print k / 1024}')"
  echo "       sha256 OBITS.CSV $REPORT_SHA  console $CONSOLE_SHA"
}

write_commands
make_folder "$data/big" "$big_logs" "$big_log_bytes" 1
make_folder "$data/small" "$small_logs" "$small_log_bytes" 2
link_folder "$data/big" "$data/tenth" $((big_logs / 10))

echo "machine: $(nproc) cores, $(lscpu | awk -F': *' '/Model name/ {print $2; exit}')"
echo "dalven: $dalven; $runs runs each, median wall time"

big_bytes=$(folder_bytes "$data/big")
# grep's output goes to a file: with /dev/null it may stop at the first match.
compare big "$data/big" grep_reference "$scratch/grep.out"
show big "$big_bytes" "$big_logs" grep
big_us=$DALVEN_US
# Once more, over the report the run before has just written.
: > "$scratch/over.times"
for ((i = 0; i < 3; i++)); do
  timed "$data/big" "$scratch/over.times" /dev/null "$scratch/console.txt" \
    run_dalven_program
done
echo "       over the OBITS.CSV of the run before: $(seconds "$(median "$scratch/over.times")")s"
big_ratio=$(ratio "$DALVEN_US" "$REFERENCE_US")
big_mib=$(awk -v k="$DALVEN_KIB" 'BEGIN {print k / 1024}')

small_bytes=$(folder_bytes "$data/small")
compare small "$data/small" cat_reference /dev/null
show small "$small_bytes" "$small_logs" cat
small_ratio=$(ratio "$DALVEN_US" "$REFERENCE_US")

tenth_bytes=$(folder_bytes "$data/tenth")
compare tenth "$data/tenth" grep_reference "$scratch/grep.out"
show tenth "$tenth_bytes" $((big_logs / 10)) grep
growth=$(ratio "$big_us" "$DALVEN_US")

echo
echo "targets:"
echo "  big: dalven / grep -c = $big_ratio (at most 2.50)  $(verdict "$big_ratio" 2.5)"
echo "  big: peak RSS = $big_mib MiB (at most 8)  $(verdict "$big_mib" 8)"
echo "  small: dalven / cat = $small_ratio (at most 3.00)  $(verdict "$small_ratio" 3)"
echo "  linear: time(big) / time(tenth) = $growth for 10x the bytes (at most 11)  $(verdict "$growth" 11)"
exit "$failed"
