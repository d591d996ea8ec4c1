#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a separate program
# against it twice, through find_package(occrank) and through pkg-config;
# both must build and print what the library computes.
#   consumer_test.sh BUILD CONSUMER_SOURCE SCRATCH CXX SANITIZERS VERSION
set -euo pipefail
build=$1 consumer=$2 scratch=$3 cxx=$4 sanitizers=$5 version=$6

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --component development >"$scratch/install.log"

# A library built with sanitizers needs their run-time in the program too.
flags=""
[ -n "$sanitizers" ] && flags="-fsanitize=$sanitizers"

expected="run: [1 1 2 1 2 ]
error: reported
passes: 1
ranks: 1 1 2
version: $version"
check() {
  local how=$1 program=$2 actual
  actual=$("$program")
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: the program built with $how printed:"
    echo "$actual"
    echo "instead of:"
    echo "$expected"
    exit 1
  fi
}

if ! cmake -S "$consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$scratch/cmake.log" 2>&1 ||
  ! cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1; then
  cat "$scratch/cmake.log"
  echo "FAIL: the program using find_package(occrank) did not build"
  exit 1
fi
check "find_package(occrank)" "$scratch/cmake/consumer"

if ! command -v pkg-config >/dev/null 2>&1; then
  echo "skipped: pkg-config is not installed (apt-get install pkg-config); find_package(occrank) works"
  exit 77
fi
# Only the scratch prefix: nothing of the machine's own may be found.
pkg_flags=$(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= pkg-config --cflags --libs occrank)
# shellcheck disable=SC2086 # the flags are words
if ! "$cxx" -std=c++20 $flags "$consumer/consumer.cpp" -o "$scratch/consumer-pkg-config" $pkg_flags 2>"$scratch/pkg-config.log"; then
  cat "$scratch/pkg-config.log"
  echo "FAIL: the program did not build with: $pkg_flags"
  exit 1
fi
check "pkg-config ($pkg_flags)" "$scratch/consumer-pkg-config"
echo "consumer: built and ran through find_package(occrank) and through pkg-config"
