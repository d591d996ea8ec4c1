#!/usr/bin/env bash
# Runs the README's SQL form of the transform in SQLite on a few hundred
# random inputs, 64-bit extremes and both parities of m among them, and
# compares its results byte for byte with the program's. The values are
# made here and reach SQLite as CSV data through .import; the only SQL
# run is the README's query and a fixed table definition.
#   sql_test.sh PROGRAM README SCRATCH
set -euo pipefail
program=$1 readme=$2 scratch=$3

if ! command -v sqlite3 >/dev/null 2>&1; then
  echo "skipped: sqlite3 is not installed (apt-get install sqlite3)"
  exit 77
fi

query=$(awk '/^## / { inside = ($0 == "## Past one machine") } inside && /^```sql$/ { take = 1; next } take && /^```$/ { exit } take' "$readme")
[ -n "$query" ] || { echo "FAIL: no \`\`\`sql block in the README's section 'Past one machine'"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

min=-9223372036854775808 max=9223372036854775807
extremes=("$min" $((min + 1)) -1 0 1 2 1000004 1000005 $((max - 1)) "$max")
counts=("$min" "$max" -2 -1 0 1 2 3)
RANDOM=20261221
random64() { r64=$(((RANDOM << 60) ^ (RANDOM << 45) ^ (RANDOM << 30) ^ (RANDOM << 15) ^ RANDOM)); }

# Every case gets its files; one SQLite session then runs the query on each.
cases=300 odd=0 even=0
echo 'CREATE TABLE input(pos INTEGER PRIMARY KEY, value INTEGER NOT NULL);' >transform.sql
for ((c = 0; c < cases; ++c)); do
  n=$((c % 50 == 49 ? 2000 : RANDOM % 41))
  random64
  m=$((c % 3 == 0 ? r64 : counts[RANDOM % ${#counts[@]}]))
  pool=()
  case $((c % 3)) in
    0) pool=(0 1 2 3) ;;
    1) pool=("${extremes[@]}") ;;
    2) for ((i = 0; i < 6; ++i)); do random64; pool+=("$r64"); done ;;
  esac
  values=() rows=()
  for ((i = 1; i <= n; ++i)); do
    values+=("${pool[RANDOM % ${#pool[@]}]}")
    rows+=("$i,${values[i - 1]}")
  done
  printf '%s %s\n%s\n' "$n" "$m" "${values[*]}" >"case-$c.in"
  [ "$n" -eq 0 ] && : >"case-$c.csv" || printf '%s\n' "${rows[@]}" >"case-$c.csv"
  (( m % 2 != 0 )) && { echo 2 >"case-$c.column"; odd=$((odd + 1)); } || { echo 3 >"case-$c.column"; even=$((even + 1)); }
  "$program" "case-$c.in" "case-$c.program"
  printf 'DELETE FROM input;\n.import --csv case-%d.csv input\n.output case-%d.sql\n%s\n' "$c" "$c" "$query" >>transform.sql
done
sqlite3 -batch -bail :memory: <transform.sql

for ((c = 0; c < cases; ++c)); do
  # pos|once|twice: one pass for odd m, two for even.
  awk -F'|' -v column="$(cat "case-$c.column")" '{ printf "%s ", $column }' "case-$c.sql" >"case-$c.result"
  if ! cmp -s "case-$c.program" "case-$c.result"; then
    echo "FAIL: on $scratch/case-$c.in the program wrote"
    echo "[$(cat "case-$c.program")]"
    echo "and SQLite gave"
    echo "[$(cat "case-$c.result")]"
    exit 1
  fi
done
echo "SQL: $cases inputs ($odd with odd m, $even with even m), SQLite $(sqlite3 -version | cut -d' ' -f1) gives the program's bytes"
