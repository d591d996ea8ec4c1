#!/usr/bin/env bash
# Builds the Debian package, checks its fields and contents, unpacks it into
# a scratch folder (never onto the machine) and runs the unpacked program on
# the example.
#   package_test.sh BUILD SOURCE SCRATCH VERSION STATIC
set -euo pipefail
build=$1 source=$2 scratch=$3 version=$4 static=$5

for tool in dpkg-deb dpkg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed; the Debian package needs it"
    exit 77
  fi
done

if [ "$static" != ON ] && ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  echo "skipped: the program is not static, and its dependencies need dpkg-shlibdeps (apt-get install dpkg-dev)"
  exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch"
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack did not make the package"
  exit 1
fi
deb=$scratch/out/occrank_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb; cpack made: $(ls "$scratch/out")"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = occrank ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)" || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ -n "$(field Description)" ] || fail "no Description"
if [ "$static" = ON ]; then
  [ -z "$(field Depends)" ] || fail "the static program depends on '$(field Depends)'"
else
  [ -n "$(field Depends)" ] || fail "a dynamically linked program with no Depends"
fi

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -v '/$' | sort)
expected='./usr/bin/occrank
./usr/share/doc/occrank/copyright
./usr/share/man/man1/occrank.1.gz'
[ "$contents" = "$expected" ] || fail "the package holds [$(echo $contents)], not [$(echo $expected)]"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
gzip -dc "$root/usr/share/man/man1/occrank.1.gz" | cmp "$build/doc/occrank.1" - || fail "the packaged man page is not the built one"
grep -q '^License: Expat$' "$root/usr/share/doc/occrank/copyright" || fail "the copyright file names no licence"
grep -q 'THE SOFTWARE IS PROVIDED "AS IS"' "$root/usr/share/doc/occrank/copyright" || fail "the copyright file lacks the licence text"
mkdir -p "$scratch/run"
cp "$source/examples/a.in" "$scratch/run/a.in"
(cd "$scratch/run" && "$root/usr/bin/occrank") || fail "the unpacked program failed on the example"
printf '1 2 1 3 2 ' >"$scratch/expected.out"
cmp "$scratch/expected.out" "$scratch/run/a.out" || fail "the unpacked program wrote [$(cat "$scratch/run/a.out")]"

[ "$failures" -eq 0 ] || exit 1
echo "package: $(basename "$deb"), $(wc -l <<<"$contents") files, runs the example"
