#!/usr/bin/env bash
# The manual pages: clean under groff's warnings and mandoc's lint where these are installed,
# each naming the project's version, each program's page naming every exit code its --help
# gives. Exit 77 (skipped) when neither formatter is installed.
#   man_pages_test.sh SOURCE_DIR BIN_DIR VERSION
set -euo pipefail
src=$1 bin=$2 version=$3
pages=(kelvane.1 kelsub.1 kelmod.1 kelinst.1 kelvane.5)
status=0
linted=0
if command -v groff >/dev/null; then
  linted=1
  for p in "${pages[@]}"; do
    out=$(groff -ww -t -man -z "$src/man/$p" 2>&1)
    [ -z "$out" ] || { echo "groff: $p:"; echo "$out"; status=1; }
  done
fi
if command -v mandoc >/dev/null; then
  linted=1
  for p in "${pages[@]}"; do
    out=$(mandoc -Tlint "$src/man/$p" 2>&1) || true
    [ -z "$out" ] || { echo "$out"; status=1; }
  done
fi
for p in "${pages[@]}"; do
  grep -q "^\.TH .* \"kelvane $version\"" "$src/man/$p" ||
    { echo "FAILED: $p does not name version $version in .TH"; status=1; }
done
for prog in kelvane kelsub kelmod kelinst; do
  codes=$("$bin/$prog" --help | sed -n '/^Exit codes:/,/^$/p' | awk '/^  [0-9]/ {print $1}' | sort -u)
  for c in $codes; do
    grep -q "^\.B $c\$" "$src/man/$prog.1" ||
      { echo "FAILED: $prog.1 does not describe exit code $c"; status=1; }
  done
done
[ $status -eq 0 ] || exit 1
[ $linted -eq 1 ] || { echo "SKIP: neither groff nor mandoc is installed"; exit 77; }
echo "manual pages clean"
