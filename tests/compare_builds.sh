#!/usr/bin/env bash
# Runs the native program and the Windows one (under wine) over the example
# and every input of the fuzz seed corpus, and fails unless both write the
# same bytes, the same messages and the same exit status.
# Usage: tests/compare_builds.sh NATIVE_PROGRAM WINDOWS_PROGRAM
set -euo pipefail
native=$1
windows=$2
scratch=build/compare-builds
rm -rf "$scratch"
mkdir -p "$scratch/inputs"
cp examples/a.in "$scratch/inputs/example"
for seed in fuzz/corpus/*; do
  tail -c +2 "$seed" >"$scratch/inputs/$(basename "$seed")"  # the first byte only steers the harness
done
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows-tests/wine-prefix"
compared=0
for input in "$scratch"/inputs/*; do
  name=$(basename "$input")
  native_status=0
  windows_status=0
  (cd "$scratch/inputs" && "$OLDPWD/$native" "$name" -) >"$scratch/$name.native" 2>"$scratch/$name.native-err" ||
    native_status=$?
  (cd "$scratch/inputs" && wine "$OLDPWD/$windows" "$name" -) >"$scratch/$name.windows" 2>"$scratch/$name.windows-err" ||
    windows_status=$?
  if [ "$native_status" != "$windows_status" ] || ! cmp -s "$scratch/$name.native" "$scratch/$name.windows" ||
    ! cmp -s "$scratch/$name.native-err" "$scratch/$name.windows-err"; then
    echo "compare-builds: $name: the builds differ (exit $native_status against $windows_status)" >&2
    diff "$scratch/$name.native-err" "$scratch/$name.windows-err" >&2 || true
    exit 1
  fi
  compared=$((compared + 1))
done
echo "compare-builds: $compared inputs, the same bytes from both builds"
