#!/usr/bin/env bash
# Whole installs through `make install` and `cmake --install`, staged or not,
# each followed by `make uninstall`: it must remove exactly what the last
# install put in place, under the DESTDIR that install used, refuse another
# DESTDIR, and say which of the files it had to remove were already gone.
# A whole install rewrites its build folder's record of the last install, so
# these run from a build folder of their own under SCRATCH, never from the
# one the suite was built in, whose record belongs to the user's install.
#   uninstall_test.sh SOURCE SCRATCH CMAKE CXX WERROR
# The table of cases below is in single quotes: $c is each case's own folder.
# shellcheck disable=SC2016
set -euo pipefail
source=$1 scratch=$2 cmake=$3 cxx=$4 werror=$5

if ! command -v make >/dev/null 2>&1; then
  echo "skipped: make is not installed; make install and make uninstall need it"
  exit 77
fi

# The build folder stays from one run to the next, so that only the first
# run compiles the program; the installs and their cases start afresh.
build=$scratch/build
rm -rf "$scratch/cases" "$scratch/reference"
mkdir -p "$scratch/cases"

# The caller's make (make test) hands its variables and jobserver down
# through the environment, and a DESTDIR of the caller's would stage every
# install below; these installs take only what each case writes.
unset DESTDIR
mk() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u PREFIX \
    make --no-print-directory -C "$source" BUILD="$build" CMAKE="$cmake" CXX="$cxx" WERROR="$werror" "$@"
}
# cmake --install from that build folder, under the DESTDIR the case gives, if any.
ci() { "$cmake" --install "$build" "$@"; }
# A copy of an install where that install never put it: files of the same
# names that are someone else's.
copy() { mkdir -p "$2" && cp -R "$1/." "$2"; }

if ! mk install PREFIX="$scratch/reference" >"$scratch/reference.log" 2>&1; then
  cat "$scratch/reference.log"
  echo "FAIL: make install PREFIX=$scratch/reference failed"
  exit 1
fi
installed=$(cd "$scratch/reference" && find . -type f | sort)
count=$(wc -l <<<"$installed")

# some FILES: how many of the installed files these are, and which.
some() {
  local n
  n=$(wc -l <<<"$1")
  [ "$n" -eq "$count" ] && echo "all $count files" || echo "$n of its $count files ($(tr '\n' ' ' <<<"$1"))"
}

failures=0 cases=0
# check NAME OUTCOME COMMANDS UNINSTALL WHOLE GONE [SAID...]
# Runs COMMANDS, then UNINSTALL, in a folder of the case's own, $c, and
# expects UNINSTALL to succeed (OUTCOME removes) or to fail (refuses); each
# root (DESTDIR and prefix) in WHOLE must still hold every installed file,
# each in GONE none of them nor a folder named occrank, and each SAID must
# be in what it printed (CMake wraps its error messages, so blanks and line
# breaks count as one space).
check() {
  local name=$1 outcome=$2 commands=$3 uninstall=$4 whole=$5 gone=$6
  shift 6
  local c=$scratch/cases/${name// /-} actual=0 root said printed missing left problems=() whole_roots gone_roots
  mkdir -p "$c"
  cases=$((cases + 1))
  if ! (eval "$commands") >"$c/install.log" 2>&1; then
    cat "$c/install.log"
    echo "FAIL: $name: the installs failed: $commands"
    failures=$((failures + 1))
    return
  fi
  (eval "$uninstall") >"$c/uninstall.log" 2>&1 || actual=$?
  if [ "$outcome" = removes ] && [ "$actual" -ne 0 ]; then
    problems+=("it failed, with status $actual")
  elif [ "$outcome" = refuses ] && [ "$actual" -eq 0 ]; then
    problems+=("it succeeded instead of refusing")
  fi
  eval "whole_roots=($whole) gone_roots=($gone)"
  for root in "${whole_roots[@]}"; do
    missing=$(while read -r file; do [ -f "$root/$file" ] || echo "${file#./}"; done <<<"$installed")
    [ -z "$missing" ] || problems+=("${root//$c/\$c}: $(some "$missing") removed")
  done
  for root in "${gone_roots[@]}"; do
    left=$(while read -r file; do [ ! -e "$root/$file" ] || echo "${file#./}"; done <<<"$installed")
    [ -z "$left" ] || problems+=("${root//$c/\$c}: $(some "$left") left")
    [ -z "$(find "$root" -type d -name occrank 2>/dev/null)" ] || problems+=("${root//$c/\$c}: a folder named occrank left")
  done
  printed=$(tr -s '[:space:]' ' ' <"$c/uninstall.log")
  for said in "$@"; do
    said=${said//\$c/$c}
    [[ $printed == *"$said"* ]] || problems+=("it did not say: $said")
  done
  if [ ${#problems[@]} -ne 0 ]; then
    echo "FAIL: $name ($commands; then $uninstall; \$c is $c):"
    printf '  %s\n' "${problems[@]}"
    echo "  it printed:"
    sed 's/^/    /' "$c/uninstall.log"
    failures=$((failures + 1))
  fi
}

# Unstaged and staged installs, each way the README names; uninstalling
# without a DESTDIR takes the last install's own.
check 'make install' removes 'mk install PREFIX="$c/p"' \
  'mk uninstall' '' '"$c/p"'
check 'make install staged' removes 'mk install PREFIX="$c/p" DESTDIR="$c/s" && copy "$c/s$c/p" "$c/p"' \
  'mk uninstall' '"$c/p"' '"$c/s$c/p"'
check 'cmake --install' removes 'ci --prefix "$c/p"' \
  'mk uninstall' '' '"$c/p"'
check 'cmake --install staged' removes 'DESTDIR="$c/s" ci --prefix "$c/p" && copy "$c/s$c/p" "$c/p"' \
  'mk uninstall' '"$c/p"' '"$c/s$c/p"'
# A relative DESTDIR names a folder from where the install ran.
check 'cmake --install staged relative' removes 'cd "$c" && DESTDIR=s ci --prefix "$c/p"' \
  'mk uninstall DESTDIR="$c/s"' '' '"$c/s$c/p"'

# The last install counts, whichever way it ran; an install of one
# component is not a whole install and leaves the record as it was.
check 'cmake --install after make install staged' removes 'mk install PREFIX="$c/p" DESTDIR="$c/s" && ci --prefix "$c/q"' \
  'mk uninstall' '"$c/s$c/p"' '"$c/q"'
check 'cmake --install staged after make install' removes 'mk install PREFIX="$c/p" && DESTDIR="$c/s" ci --prefix "$c/p"' \
  'mk uninstall' '"$c/p"' '"$c/s$c/p"'
check 'components after make install' removes \
  'mk install PREFIX="$c/p" && ci --prefix "$c/q" --component program && ci --prefix "$c/q" --component development' \
  'mk uninstall' '"$c/q"' '"$c/p"'

# Another DESTDIR is refused; the last install's own, however it is spelt, is not.
check 'another DESTDIR after an unstaged install' refuses 'mk install PREFIX="$c/p" && copy "$c/p" "$c/o$c/p"' \
  'mk uninstall DESTDIR="$c/o"' '"$c/p" "$c/o$c/p"' '' \
  'with no DESTDIR, not under DESTDIR=$c/o; nothing removed'
check 'another DESTDIR after a staged install' refuses 'mk install PREFIX="$c/p" DESTDIR="$c/s" && copy "$c/s" "$c/o"' \
  'mk uninstall DESTDIR="$c/o"' '"$c/s$c/p" "$c/o$c/p"' '' \
  'the last install went to DESTDIR=$c/s, not $c/o; nothing removed'
check 'the same DESTDIR with a trailing slash' removes 'mk install PREFIX="$c/p" DESTDIR="$c/s"' \
  'mk uninstall DESTDIR="$c/s/"' '' '"$c/s$c/p"'
check 'the same DESTDIR spelt otherwise' removes 'mk install PREFIX="$c/p" DESTDIR="$c/s"' \
  'mk uninstall DESTDIR="$c//o/../s/."' '' '"$c/s$c/p"'

# Files already gone are named, one line each, and the rest still go.
check 'files already gone' removes 'mk install PREFIX="$c/p" && rm "$c/p/bin/occrank" "$c/p/lib/liboccrank.a"' \
  'mk uninstall' '' '"$c/p"' \
  '-- Missing $c/p/bin/occrank' '-- Missing $c/p/lib/liboccrank.a'

[ "$failures" -eq 0 ] || exit 1
echo "uninstall: $cases cases of installs then make uninstall, $count files each"
