#!/usr/bin/env bash
# Whole-process benchmark: occrank against the plain baseline on the cached
# inputs, after checking that both give the same bytes. Usage: bench/run.sh BUILD
set -euo pipefail
build=${1:-build/release}
runs=${RUNS:-30}
inputs=build/bench-inputs
scratch=build/bench-scratch
occrank=$build/occrank
baseline=$build/bench/occrank_baseline
reference=$build/bench/occrank_reference
peak_rss=$build/bench/occrank_peak_rss

if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y hyperfine >/dev/null
  else
    echo "bench: hyperfine is needed: apt-get install hyperfine" >&2
    exit 1
  fi
fi

"$build/bench/occrank_generate" "$inputs"
rm -rf "$scratch"
mkdir -p "$scratch"

# The baseline's tables hold values 0..1000004 and n up to 1000004; beyond
# that the reference model checks the output instead.
names=(max-even max-odd small-even i64-even ten-million-even)
declare -A has_baseline=([max-even]=1 [max-odd]=1 [small-even]=1)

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
done
echo "outputs checked: occrank equals the baseline (or the reference model) on every input"

median_ms() {  # command... -> median wall time in ms
  hyperfine -N --warmup 3 --runs "$runs" --export-csv "$scratch/times.csv" "$@" >/dev/null 2>&1
  awk -F, 'NR > 1 { printf "%.1f\n", $4 * 1000 }' "$scratch/times.csv"
}
rss_mib() { "$peak_rss" 5 "$@" | awk '{ printf "%.1f", $1 / 1024 }'; }

declare -A ours theirs ours_rss theirs_rss
for name in "${names[@]}"; do
  ours[$name]=$(median_ms "$occrank $inputs/$name $scratch/out")
  ours_rss[$name]=$(rss_mib "$occrank" "$inputs/$name" "$scratch/out")
  if [ -n "${has_baseline[$name]:-}" ]; then
    theirs[$name]=$(median_ms "$baseline $inputs/$name $scratch/out")
    theirs_rss[$name]=$(rss_mib "$baseline" "$inputs/$name" "$scratch/out")
  fi
done

echo
printf '| %-16s | %14s | %15s | %6s | %16s | %17s |\n' input "occrank median" "baseline median" ratio "occrank peak RSS" "baseline peak RSS"
printf '|%s|%s|%s|%s|%s|%s|\n' ------------------ ---------------- ----------------- -------- ------------------ -------------------
for name in "${names[@]}"; do
  if [ -n "${theirs[$name]:-}" ]; then
    ratio=$(awk -v a="${theirs[$name]}" -v b="${ours[$name]}" 'BEGIN { printf "%.1fx", a / b }')
    printf '| %-16s | %11s ms | %12s ms | %6s | %12s MiB | %13s MiB |\n' "$name" "${ours[$name]}" "${theirs[$name]}" \
      "$ratio" "${ours_rss[$name]}" "${theirs_rss[$name]}"
  else
    printf '| %-16s | %11s ms | %15s | %6s | %12s MiB | %17s |\n' "$name" "${ours[$name]}" "(cannot run)" "-" \
      "${ours_rss[$name]}" "-"
  fi
done

echo
check() {  # description, awk condition over a and b, a, b
  if awk -v a="$3" -v b="$4" "BEGIN { exit !($2) }"; then verdict=met; else verdict=MISSED; fi
  printf '  %-58s %s\n' "$1" "$verdict"
}
echo "targets:"
check "max-even at least 8x faster than the baseline" "b / a >= 8" "${ours[max-even]}" "${theirs[max-even]}"
check "max-odd at least 8x faster than the baseline" "b / a >= 8" "${ours[max-odd]}" "${theirs[max-odd]}"
check "small-even at least 10x faster than the baseline" "b / a >= 10" "${ours[small-even]}" "${theirs[small-even]}"
check "i64-even at most 3x the time of max-even" "a <= 3 * b" "${ours[i64-even]}" "${ours[max-even]}"
check "ten-million-even at most 11x the time of max-even" "a <= 11 * b" "${ours[ten-million-even]}" "${ours[max-even]}"
check "peak RSS on max-even no more than the baseline's" "a <= b" "${ours_rss[max-even]}" "${theirs_rss[max-even]}"
check "peak RSS on ten-million-even at most 1.25x max-even's" "a <= 1.25 * b" "${ours_rss[ten-million-even]}" \
  "${ours_rss[max-even]}"

echo
echo "micro-benchmarks (time per item = ns per value):"
"$build/bench/occrank_micro" --benchmark_counters_tabular=true
