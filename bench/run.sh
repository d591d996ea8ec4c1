#!/usr/bin/env bash
# Whole-process benchmark on the cached inputs, after checking occrank's
# output against the baseline (or the reference model). Each row times
# occrank, the floor (the I/O of occrank's contract with no computation) and,
# where it can run, the plain baseline side by side in one hyperfine call.
# Needs hyperfine and taskset (util-linux); installs nothing.
# Usage: bench/run.sh BUILD
set -euo pipefail
build=${1:-build/release}
runs=${RUNS:-30}
inputs=build/bench-inputs
scratch=build/bench-scratch
occrank=$build/occrank
baseline=$build/bench/occrank_baseline
floor=$build/bench/occrank_floor
reference=$build/bench/occrank_reference
peak_rss=$build/bench/occrank_peak_rss

for tool in hyperfine taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: $tool is needed (packages hyperfine and util-linux)" >&2
    exit 1
  fi
done

"$build/bench/occrank_generate" "$inputs"
rm -rf "$scratch"
mkdir -p "$scratch"

# The baseline's tables hold values 0..1000004 and n up to 1000004; beyond
# that the reference model checks the output instead.
names=(max-even max-odd small-even i64-even ten-million-even equal-even)
declare -A has_baseline=([max-even]=1 [max-odd]=1 [small-even]=1)
declare -A output_bytes

for name in "${names[@]}"; do
  "$occrank" "$inputs/$name" "$scratch/$name.occrank"
  if [ -n "${has_baseline[$name]:-}" ]; then
    "$baseline" "$inputs/$name" "$scratch/$name.expected"
  else
    "$reference" "$inputs/$name" "$scratch/$name.expected"
  fi
  if ! cmp -s "$scratch/$name.occrank" "$scratch/$name.expected"; then
    echo "bench: $name: occrank's output differs from the expected output" >&2
    exit 1
  fi
  output_bytes[$name]=$(wc -c <"$scratch/$name.expected")
  rm -f "$scratch/$name.occrank" "$scratch/$name.expected"
done
echo "outputs checked: occrank equals the baseline (or the reference model) on every input"

# Rows of the table: input, the cores it may use ("all", or a taskset CPU
# list), and the target for occrank's time over the floor's.
rows=(
  "max-even all 1.6"
  "max-odd all 1.6"
  "small-even all 1.6"
  "i64-even all 2.5"
  "ten-million-even all 1.5"
  "equal-even all 2.5"
  "max-even 0,1 2.0"
  "ten-million-even 0,1 2.2"
  "max-even 0 2.5"
)
all_cores=$(nproc)

# Times the commands side by side, reads their medians (ms) into the array
# named by $1, in the order given. The exports stay in $scratch.
declare -a medians
time_side_by_side() {  # key, CPU list or "all", command...
  local key=$1 cpus=$2
  shift 2
  local pin=()
  if [ "$cpus" != all ]; then pin=(taskset -c "$cpus"); fi
  echo
  echo "== $key"
  if ! "${pin[@]}" hyperfine -N --style basic --warmup 3 --runs "$runs" \
      --export-csv "$scratch/$key.csv" --export-json "$scratch/$key.json" \
      --export-markdown "$scratch/$key.md" "$@"; then
    echo "bench: hyperfine failed on $key (see above)" >&2
    exit 1
  fi
  mapfile -t medians < <(awk -F, 'NR > 1 { printf "%.1f\n", $4 * 1000 }' "$scratch/$key.csv")
}
rss_mib() { "$peak_rss" 5 "$@" | awk '{ printf "%.1f", $1 / 1024 }'; }

declare -A ours floors theirs ours_rss theirs_rss
for row in "${rows[@]}"; do
  read -r name cpus target <<<"$row"
  key=$name@$cpus
  commands=("$occrank $inputs/$name $scratch/out" "$floor $inputs/$name $scratch/floor-out ${output_bytes[$name]}")
  if [ "$cpus" = all ] && [ -n "${has_baseline[$name]:-}" ]; then
    commands+=("$baseline $inputs/$name $scratch/baseline-out")
  fi
  time_side_by_side "$key" "$cpus" "${commands[@]}"
  ours[$key]=${medians[0]}
  floors[$key]=${medians[1]}
  theirs[$key]=${medians[2]:-}
  if [ "$cpus" = all ]; then
    ours_rss[$name]=$(rss_mib "$occrank" "$inputs/$name" "$scratch/out")
    if [ -n "${has_baseline[$name]:-}" ]; then
      theirs_rss[$name]=$(rss_mib "$baseline" "$inputs/$name" "$scratch/baseline-out")
    fi
  fi
done

core_count() {  # "all" or a CPU list like 0,1 -> how many cores
  if [ "$1" = all ]; then echo "$all_cores"; else tr ',' '\n' <<<"$1" | wc -l; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "medians of $runs runs; all cores = $all_cores"
printf '| %-16s | %5s | %10s | %10s | %13s | %6s | %10s | %10s | %12s | %13s |\n' input cores occrank floor \
  "occrank/floor" target baseline "baseline/occrank" "occrank RSS" "baseline RSS"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' ------------------ ------- ------------ ------------ --------------- \
  -------- ------------ ------------------ -------------- ---------------
for row in "${rows[@]}"; do
  read -r name cpus target <<<"$row"
  key=$name@$cpus
  cores=$(core_count "$cpus")
  base=- speedup=- rss=- base_rss=-
  if [ -n "${theirs[$key]}" ]; then
    base="${theirs[$key]} ms"
    speedup=$(awk -v a="${theirs[$key]}" -v b="${ours[$key]}" 'BEGIN { printf "%.1fx", a / b }')
  fi
  if [ "$cpus" = all ]; then rss="${ours_rss[$name]} MiB"; fi
  if [ -n "${theirs_rss[$name]:-}" ] && [ "$cpus" = all ]; then base_rss="${theirs_rss[$name]} MiB"; fi
  printf '| %-16s | %5s | %7s ms | %7s ms | %13s | %6s | %10s | %16s | %12s | %13s |\n' "$name" "$cores" \
    "${ours[$key]}" "${floors[$key]}" "$(ratio "${ours[$key]}" "${floors[$key]}")" "<= $target" "$base" "$speedup" \
    "$rss" "$base_rss"
done

echo
check() {  # description, awk condition over a and b, a, b
  if awk -v a="$3" -v b="$4" "BEGIN { exit !($2) }"; then verdict=met; else verdict=MISSED; fi
  printf '  %-66s %s\n' "$1" "$verdict"
}
echo "targets:"
for row in "${rows[@]}"; do
  read -r name cpus target <<<"$row"
  key=$name@$cpus
  cores=$(core_count "$cpus")
  check "$name on $cores core$([ "$cores" = 1 ] || echo s): at most ${target}x the floor's time" "a <= $target * b" "${ours[$key]}" \
    "${floors[$key]}"
done
check "max-even at least 8x faster than the baseline" "b / a >= 8" "${ours[max-even@all]}" "${theirs[max-even@all]}"
check "max-odd at least 8x faster than the baseline" "b / a >= 8" "${ours[max-odd@all]}" "${theirs[max-odd@all]}"
check "small-even at least 10x faster than the baseline" "b / a >= 10" "${ours[small-even@all]}" \
  "${theirs[small-even@all]}"
check "i64-even at most 3x the time of max-even" "a <= 3 * b" "${ours[i64-even@all]}" "${ours[max-even@all]}"
check "ten-million-even at most 11x the time of max-even" "a <= 11 * b" "${ours[ten-million-even@all]}" \
  "${ours[max-even@all]}"
check "peak RSS on max-even no more than the baseline's" "a <= b" "${ours_rss[max-even]}" "${theirs_rss[max-even]}"
check "peak RSS on ten-million-even at most 1.25x max-even's" "a <= 1.25 * b" "${ours_rss[ten-million-even]}" \
  "${ours_rss[max-even]}"

echo
echo "micro-benchmarks (time per item = ns per value):"
"$build/bench/occrank_micro" --benchmark_counters_tabular=true
