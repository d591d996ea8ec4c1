#!/usr/bin/env bash
# Installs the build into a staging folder as `make install DESTDIR=...`
# does, checks that exactly the expected files arrive, then uninstalls
# through the manifest and checks that only they leave.
#   install_test.sh BUILD SOURCE SCRATCH VERSION
set -euo pipefail
build=$1 source=$2 scratch=$3 version=$4

rm -rf "$scratch"
mkdir -p "$scratch"
stage=$scratch/stage
prefix=$scratch/prefix
installed=$stage$prefix
# Someone else's file in a shared folder, which uninstalling must leave.
mkdir -p "$installed/bin"
echo other >"$installed/bin/other-tool"

: >"$scratch/manifest"
for component in program development; do
  DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --component "$component" >"$scratch/install-$component.log"
  cat "$build/install_manifest_$component.txt" >>"$scratch/manifest"
  echo >>"$scratch/manifest"
done

expected=$(
  {
    printf '%s\n' bin/occrank bin/other-tool share/man/man1/occrank.1 share/doc/occrank/LICENSE \
      lib/liboccrank.a lib/pkgconfig/occrank.pc include/occrank/version.hpp \
      lib/cmake/occrank/occrankConfig.cmake lib/cmake/occrank/occrankConfigVersion.cmake \
      lib/cmake/occrank/occrankTargets.cmake lib/cmake/occrank/occrankTargets-BUILDTYPE.cmake
    (cd "$source/include" && find occrank -name '*.hpp' | sed 's|^|include/|')
  } | sort
)
actual=$(cd "$installed" && find . -type f | sed 's|^\./||; s|occrankTargets-[a-z]*\.cmake$|occrankTargets-BUILDTYPE.cmake|' | sort)
if [ "$expected" != "$actual" ]; then
  echo "FAIL: installed files differ from those expected (< expected, > installed):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
for header in io.hpp rank.hpp run.hpp; do
  [ -f "$installed/include/occrank/$header" ] || { echo "FAIL: include/occrank/$header is not installed"; exit 1; }
done

[ "$("$installed/bin/occrank" --version | head -n 1)" = "occrank $version" ] ||
  { echo "FAIL: the installed program does not say it is occrank $version"; exit 1; }
cmp "$source/LICENSE" "$installed/share/doc/occrank/LICENSE"

DESTDIR=$stage cmake -DMANIFEST="$scratch/manifest" -P "$source/cmake/uninstall.cmake" >"$scratch/uninstall.log"
left=$(cd "$installed" && find . -type f -o -type d -name occrank | sort)
if [ "$left" != "./bin/other-tool" ]; then
  echo "FAIL: after uninstalling, expected only ./bin/other-tool, found:"
  echo "$left"
  exit 1
fi
echo "install: $(($(wc -l <<<"$actual") - 1)) files in place, all removed again by the manifest"
