#!/usr/bin/env bash
# Times `dalven /R` side by side with `LC_ALL=C grep -c "Found obituary"`
# over the same logs, on a warm file cache, on 1, 2, 4, 8 and all the
# processors the script may use, and checks the speed and memory targets.
#
#   bench/run_bench.sh [--runs N] [--quick] [--cpus "1 2 4 8 all"]
#                      [--only big|biglf|other|worst|huge|small|longname|longitem|instructions]
#                      DALVEN [DATA_FOLDER]
#
# Workloads (made once by generate_logs.py in DATA_FOLDER, default
# /tmp/dalven-bench, and made again when the generator changes):
#   big    about 1 GiB in 200 logs of 5 MiB (also timed against `limit`,
#          bench/limit.cc: it reads the logs in blocks of 1 MiB and writes a
#          file of the report's size, and does nothing else)
#   biglf  the twin of big with LF line ends, as Linux servers write them
#          (the same records, each CR LF written as LF)
#   other  the same size in records of another mix (generate_logs.py --mix
#          other: type and flags often on lines of their own, few
#          backlinks, many renamed and moved objects and external references)
#   worst  the same size in the hardest mix (--mix worst: comma-dense
#          noise, names of about 200 bytes with blanks and quotation marks)
#   huge   one log of 2 GiB
#   small  10,000 logs of about 10 KiB (also timed against `cat`)
#   longname  one log of 1.2 MB whose server name is 8,000 bytes long (every
#          row of the report repeats it: 140 MB of rows)
#   longitem  one log whose longest item is 256 MiB (its target: at most
#          that plus 16 MiB of peak memory; every other workload: 16 MiB)
#   instructions  4 logs of 4 MiB of the big folder's mix, run once under
#          `valgrind --tool=callgrind` on one processor: the instructions
#          per input byte, which a busy machine does not disturb (skipped
#          without valgrind)
# On each processor count both commands run under `taskset` on the same
# processors (none for "all"): once to warm the cache, then N times (default
# 5) taking turns; the median wall time counts. The OBITS.CSV of the run
# before is left in place, as on a user's second run. Peak resident memory
# comes from /usr/bin/time -v (the largest of the runs). The SHA-256 of
# OBITS.CSV and of the console output are printed per workload (the same on
# every processor count, or the script fails), to compare before and after
# a change. --quick makes every workload a tenth as big (to try the script
# out; the targets are then not judged). The exit status is 1 when a target
# is missed.
set -euo pipefail
export LC_ALL=C

runs=5
scale=1
cpu_counts="1 2 4 8 all"
only=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --quick) scale=10; shift ;;
    --cpus) cpu_counts="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    -h|--help) sed -n '2,41p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 ]]; then
  echo "usage: run_bench.sh [--runs N] [--quick] [--cpus LIST] [--only WORKLOAD] DALVEN [DATA_FOLDER]" >&2
  exit 2
fi
dalven="$(realpath "$1")"
data="${2:-/tmp/dalven-bench}"
[[ $scale -eq 1 ]] || data="$data-quick"
here="$(cd "$(dirname "$0")" && pwd)"
generator="$here/generate_logs.py"
[[ -x "$dalven" ]] || { echo "run_bench.sh: $dalven is not a program" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "run_bench.sh: needs /usr/bin/time (package time)" >&2; exit 2; }
command -v taskset > /dev/null || { echo "run_bench.sh: needs taskset (package util-linux)" >&2; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

processors=$(nproc)
gib=$((1024 * 1024 * 1024))

# Makes FOLDER with LOGS logs of LOG_BYTES each, unless it already holds
# exactly what this generator gives for them; further arguments go to the
# generator.
make_folder() {
  local folder="$1" logs="$2" log_bytes="$3" seed="$4"
  shift 4
  local stamp
  stamp="$(sha256sum "$generator" | cut -c1-16) $logs $log_bytes $seed $*"
  if [[ -f "$folder.stamp" && "$(cat "$folder.stamp")" == "$stamp" ]]; then
    return
  fi
  rm -rf "$folder" "$folder.stamp"
  python3 "$generator" "$folder" --logs "$logs" --log-bytes "$log_bytes" \
    --seed "$seed" "$@" >&2
  echo "$stamp" > "$folder.stamp"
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
within() { awk -v v="$1" -v limit="$2" 'BEGIN {exit !(v <= limit)}'; }

# The taskset prefix for COUNT processors ("all": none).
pinned() {
  local count="$1"
  if [[ "$count" == all ]]; then return; fi
  echo "taskset -c 0-$((count - 1))"
}

# Times dalven and a reference command alternately over FOLDER on COUNT
# processors; sets DALVEN_US, REFERENCE_US, DALVEN_KIB and the checksums.
compare() {
  local name="$1" folder="$2" reference="$3" count="$4"
  local d="$scratch/$name-$count"
  local pin
  pin=$(pinned "$count")
  mkdir -p "$d"
  : > "$d/dalven.times"; : > "$d/dalven.rss"
  : > "$d/ref.times"; : > "$d/ref.rss"
  # Warm-up: reads every log into the file cache and leaves an OBITS.CSV.
  # shellcheck disable=SC2086
  timed "$folder" /dev/null /dev/null "$d/console.txt" $pin run_dalven_program
  # shellcheck disable=SC2086
  timed "$folder" /dev/null /dev/null "$scratch/reference.out" $pin "$reference"
  local i
  for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2086
    timed "$folder" "$d/dalven.times" "$d/dalven.rss" "$d/console.txt" \
      $pin run_dalven_program
    # shellcheck disable=SC2086
    timed "$folder" "$d/ref.times" "$d/ref.rss" "$scratch/reference.out" \
      $pin "$reference"
  done
  DALVEN_US=$(median "$d/dalven.times")
  REFERENCE_US=$(median "$d/ref.times")
  DALVEN_KIB=$(largest "$d/dalven.rss")
  REPORT_SHA=$(sha256sum "$folder/OBITS.CSV" | cut -c1-64)
  CONSOLE_SHA=$(sha256sum "$d/console.txt" | cut -c1-64)
}

# /usr/bin/time runs programs, not shell functions: the commands are
# written out as small scripts. grep's output goes to a file: with
# /dev/null it may stop at the first match.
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
  # The report of the run before gives the size to write.
  cat > "$scratch/limit_reference" <<EOF
#!/bin/sh
exec "$scratch/limit" "\$(stat -c %s OBITS.CSV)" "$scratch/limit.out" *.OBT
EOF
  chmod +x "$scratch"/run_dalven_program "$scratch"/grep_reference \
    "$scratch"/cat_reference "$scratch"/limit_reference
  PATH="$scratch:$PATH"
  c++ -O2 -o "$scratch/limit" "$here/limit.cc"
}

# Prints the line TEXT of a target and its verdict: PASS when VALUE is at
# most LIMIT, else FAIL, which makes the exit status 1. It runs in this shell
# (never inside $(...)), so that a FAIL reaches the exit status.
failed=0
target() {
  local text="$1" value="$2" limit="$3" verdict
  if [[ $scale -ne 1 ]]; then
    verdict="(quick: not judged)"
  elif within "$value" "$limit"; then
    verdict=PASS
  else
    verdict=FAIL
    failed=1
  fi
  echo "  $text  $verdict"
}

declare -A seconds_of ratio_of rss_of

# Times workload NAME over FOLDER on every processor count against grep -c
# (and, with a third argument, against that reference too).
measure() {
  local name="$1" folder="$2" also="${3:-}"
  local bytes logs count sha=""
  bytes=$(folder_bytes "$folder")
  logs=$(find "$folder" -maxdepth 1 -name '*.OBT' | wc -l)
  printf '\n%s: %d logs, %.1f MiB\n' "$name" "$logs" \
    "$(awk -v b="$bytes" 'BEGIN {print b / 1048576}')"
  printf '  %-10s %9s %9s %7s %10s\n' processors dalven "grep -c" ratio "peak RSS"
  for count in $cpu_counts; do
    [[ "$count" == all || "$count" -le "$processors" ]] || continue
    compare "$name" "$folder" grep_reference "$count"
    seconds_of[$name-$count]=$(seconds "$DALVEN_US")
    ratio_of[$name-$count]=$(ratio "$DALVEN_US" "$REFERENCE_US")
    rss_of[$name-$count]=$(mib "$DALVEN_KIB")
    printf '  %-10s %8ss %8ss %7s %6s MiB\n' "$count" "$(seconds "$DALVEN_US")" \
      "$(seconds "$REFERENCE_US")" "${ratio_of[$name-$count]}" \
      "${rss_of[$name-$count]}"
    if [[ -n "$also" ]]; then
      compare "$name-$also" "$folder" "${also}_reference" "$count"
      ratio_of[$name-$also-$count]=$(ratio "$DALVEN_US" "$REFERENCE_US")
      printf '  %-10s %8ss %8ss %7s  (against %s)\n' "" \
        "$(seconds "$DALVEN_US")" "$(seconds "$REFERENCE_US")" \
        "${ratio_of[$name-$also-$count]}" "$also"
    fi
    local now="$REPORT_SHA $CONSOLE_SHA"
    if [[ -n "$sha" && "$sha" != "$now" ]]; then
      echo "  OBITS.CSV or console differ on $count processors" >&2
      failed=1
    fi
    sha="$now"
  done
  echo "  sha256 OBITS.CSV ${sha% *}  console ${sha#* }"
}

write_commands
big_logs=$((200 / scale))
small_logs=$((10000 / scale))
want() { [[ -z "$only" || "$only" == "$1" ]]; }
if want big; then make_folder "$data/big" "$big_logs" $((gib / 200)) 1; fi
if want biglf; then
  make_folder "$data/biglf" "$big_logs" $((gib / 200)) 1 --unix-line-ends
fi
if want other; then
  make_folder "$data/other" "$big_logs" $((gib / 200)) 6 --mix other
fi
if want worst; then
  make_folder "$data/worst" "$big_logs" $((gib / 200)) 7 --mix worst
fi
if want huge; then make_folder "$data/huge" 1 $((2 * gib / scale)) 3; fi
if want small; then make_folder "$data/small" "$small_logs" 10240 2; fi
long_item_bytes=$((256 * 1024 * 1024 / scale))
if want longname; then
  make_folder "$data/longname" 1 1200000 4 --server-name-bytes 8000
fi
if want longitem; then
  make_folder "$data/longitem" 1 $((long_item_bytes + 1000000)) 5 \
    --long-item-bytes "$long_item_bytes"
fi

echo "machine: $processors processors, $(lscpu | awk -F': *' '/Model name/ {print $2; exit}')"
echo "dalven: $dalven; $runs runs each, median wall time, the OBITS.CSV of the run before left in place"
if want big; then measure big "$data/big" limit; fi
if want biglf; then measure biglf "$data/biglf"; fi
if want other; then measure other "$data/other"; fi
if want worst; then measure worst "$data/worst"; fi
if want huge; then measure huge "$data/huge"; fi
if want small; then measure small "$data/small" cat; fi
if want longname; then measure longname "$data/longname"; fi
if want longitem; then measure longitem "$data/longitem"; fi

# Counts the user-space instructions of one run over FOLDER on one
# processor; sets INSTRUCTIONS_PER_BYTE.
count_instructions() {
  local folder="$1" bytes log="$scratch/callgrind.log"
  bytes=$(folder_bytes "$folder")
  (cd "$folder" && env -u COMSPEC taskset -c 0 valgrind --tool=callgrind \
    --callgrind-out-file="$scratch/callgrind.out" "$dalven" /R \
    > /dev/null 2> "$log")
  local count
  count=$(awk '/refs:/ {gsub(",", "", $NF); print $NF}' "$log")
  INSTRUCTIONS_PER_BYTE=$(awk -v c="$count" -v b="$bytes" 'BEGIN {printf "%.2f", c / b}')
  printf '\ninstructions: %s in %d bytes, %s per byte (callgrind, 1 processor)\n' \
    "$count" "$bytes" "$INSTRUCTIONS_PER_BYTE"
}
INSTRUCTIONS_PER_BYTE=""
if want instructions; then
  if command -v valgrind > /dev/null; then
    make_folder "$data/instructions" 4 $((4 * 1024 * 1024)) 1
    count_instructions "$data/instructions"
  else
    echo "instructions: not counted (needs valgrind)"
  fi
fi

# The figure for COUNT processors of WORKLOAD, or nothing when not measured.
figure() { local key="$1"; [[ -v "seconds_of[$key]" ]] && echo yes || true; }

echo
echo "targets:"
if want big && [[ -n "$(figure big-all)" ]]; then
  target "big, all processors: dalven / grep -c = ${ratio_of[big-all]} (at most 0.60)" "${ratio_of[big-all]}" 0.6
fi
if want huge && [[ -n "$(figure huge-all)" ]]; then
  target "huge, all processors: dalven / grep -c = ${ratio_of[huge-all]} (at most 0.60)" "${ratio_of[huge-all]}" 0.6
fi
if want small && [[ -n "$(figure small-all)" ]]; then
  target "small, all processors: dalven / grep -c = ${ratio_of[small-all]} (at most 0.50; against cat ${ratio_of[small-cat-all]})" "${ratio_of[small-all]}" 0.5
fi
if want big && [[ -n "$(figure big-1)" ]]; then
  target "big, 1 processor: dalven / grep -c = ${ratio_of[big-1]} (at most 1.30)" "${ratio_of[big-1]}" 1.3
fi
if want big && [[ -n "$(figure big-1)" && -n "$(figure big-8)" ]]; then
  speedup=$(ratio "${seconds_of[big-1]}" "${seconds_of[big-8]}")
  target "big, 8 processors against 1: $speedup times as fast (at least 4)" 4 "$speedup"
fi
if want big && [[ -n "$(figure big-all)" ]]; then
  target "big, all processors: dalven / limit = ${ratio_of[big-limit-all]} (at most 1.00)" "${ratio_of[big-limit-all]}" 1
fi
if want big && [[ -n "$(figure big-1)" && -n "$(figure big-2)" ]]; then
  speedup=$(ratio "${seconds_of[big-1]}" "${seconds_of[big-2]}")
  target "big, 2 processors against 1: $speedup times as fast (at least 1.7)" 1.7 "$speedup"
fi
if [[ -z "$only" ]]; then
  for count in $cpu_counts; do
    [[ -n "$(figure "big-$count")" && -n "$(figure "biglf-$count")" ]] || continue
    lf_ratio=$(ratio "${seconds_of[biglf-$count]}" "${seconds_of[big-$count]}")
    target "biglf / big, $count processors: $lf_ratio (at most 1.15)" "$lf_ratio" 1.15
  done
fi
if want other && [[ -n "$(figure other-1)" ]]; then
  target "other, 1 processor: dalven / grep -c = ${ratio_of[other-1]} (at most 1.50)" "${ratio_of[other-1]}" 1.5
fi
if want worst && [[ -n "$(figure worst-1)" ]]; then
  target "worst, 1 processor: dalven / grep -c = ${ratio_of[worst-1]} (at most 2.50)" "${ratio_of[worst-1]}" 2.5
fi
if [[ -n "$INSTRUCTIONS_PER_BYTE" ]]; then
  target "instructions per input byte, 1 processor: $INSTRUCTIONS_PER_BYTE (at most 4.0)" "$INSTRUCTIONS_PER_BYTE" 4
fi
most=0
most_long_item=0
for key in "${!rss_of[@]}"; do
  if [[ "$key" == longitem-* ]]; then
    if ! within "${rss_of[$key]}" "$most_long_item"; then
      most_long_item=${rss_of[$key]}
    fi
  elif ! within "${rss_of[$key]}" "$most"; then
    most=${rss_of[$key]}
  fi
done
target "peak RSS, every workload and processor count: $most MiB (at most 16)" "$most" 16
if want longitem; then
  item_mib=$(mib $((long_item_bytes / 1024)))
  target "peak RSS, longest item $item_mib MiB: $most_long_item MiB (at most $item_mib + 16)" \
    "$most_long_item" "$(awk -v m="$item_mib" 'BEGIN {print m + 16}')"
fi
exit "$failed"
