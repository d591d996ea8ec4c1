#!/usr/bin/env bash
# The man page passes mandoc's linter (and groff's warnings, where groff is
# installed) and tells what --help and the README tell: the same synopsis,
# options, exit statuses and version.
#   man_page_test.sh PAGE PROGRAM README
set -euo pipefail
page=$1 program=$2 readme=$3

if ! command -v mandoc >/dev/null 2>&1; then
  echo "skipped: mandoc is not installed (apt-get install mandoc)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mandoc -Tlint -Wall "$page" 2>&1 || fail "mandoc -Tlint -Wall reports the faults above"
# groff, where it is installed, is what man uses to show the page.
if command -v groff >/dev/null 2>&1; then
  groff_warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$groff_warnings" ] || fail "groff -ww warns: $groff_warnings"
fi

# The page as a reader sees it, without the overstrike of bold and underline.
rendered=$(mandoc -Tascii -Owidth=200 "$page" | sed 's/.\x08//g')
section() { awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$rendered"; }
help=$("$program" --help)

synopsis=$(sed -n 's/^Usage: //p' <<<"$help")
grep -qxF "       $synopsis" <<<"$(section SYNOPSIS)" || fail "the SYNOPSIS is not '$synopsis'"
grep -qxF "$synopsis" "$readme" || fail "the README's usage is not '$synopsis'"

help_options=$(grep -oE '^ +--[a-z][a-z-]*' <<<"$help" | tr -d ' ' | sort)
man_options=$(section OPTIONS | grep -oE '^ {7}--[a-z][a-z-]*' | tr -d ' ' | sort)
readme_options=$(grep -oE '^\| `--[a-z][a-z-]*`' "$readme" | grep -oE -- '--[a-z-]+' | sort)
[ "$help_options" = "$man_options" ] || fail "options: --help has [$(echo $help_options)], the man page [$(echo $man_options)]"
[ "$help_options" = "$readme_options" ] || fail "options: --help has [$(echo $help_options)], the README [$(echo $readme_options)]"

help_statuses=$(sed -n '/^Exit status/,$p' <<<"$help" | grep -oE '\b[0-9]+\b' | sort -u)
man_statuses=$(section 'EXIT STATUS' | grep -oE '^ {7}[0-9]+\b' | tr -d ' ' | sort -u)
readme_statuses=$(grep -oE '^\| [0-9]+ \|' "$readme" | grep -oE '[0-9]+' | sort -u)
[ "$help_statuses" = "$man_statuses" ] || fail "exit statuses: --help has [$(echo $help_statuses)], the man page [$(echo $man_statuses)]"
[ "$help_statuses" = "$readme_statuses" ] || fail "exit statuses: --help has [$(echo $help_statuses)], the README [$(echo $readme_statuses)]"

version=$("$program" --version | head -n 1)
tail -n 1 <<<"$rendered" | grep -qF "$version " || fail "the page's footer does not name '$version'"

[ "$failures" -eq 0 ] || exit 1
echo "man page: lint clean; synopsis, $(wc -w <<<"$help_options") options, $(wc -w <<<"$help_statuses") exit statuses and version agree"
