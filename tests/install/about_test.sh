#!/usr/bin/env bash
# Each program's leading --help and --version: the text on standard output, exit code 0,
# whatever the wiring, from any directory, and nothing of the board touched. Anything else
# on the command line is the program's own, as before.
#   about_test.sh BIN_DIR VERSION
set -euo pipefail
bin=$1 version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelabout.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
status=0
fail() { echo "FAILED: $*"; status=1; }
# Wiring that no run could use: the texts need none of it.
export PC_COM1=/nonexistent/line PC_DRIVE_C=/nonexistent/board PC_CONSOLE=none
for prog in kelvane kelsub kelmod kelinst; do
  set +e
  help=$("$bin/$prog" --help </dev/null 2>"$scratch/err")
  code=$?
  set -e
  [ $code -eq 0 ] || fail "$prog --help exit code $code"
  [ -s "$scratch/err" ] && fail "$prog --help wrote to standard error: $(cat "$scratch/err")"
  [[ $help == "Usage: $prog"* ]] || fail "$prog --help does not start with its usage"
  for want in "Exit codes:" "PC_DRIVE_C" "--version"; do
    [[ $help == *"$want"* ]] || fail "$prog --help does not mention $want"
  done
  case $prog in
  kelvane | kelsub)
    for want in PC_COM1 PC_FOSSIL PC_CONSOLE PC_SHARE PC_MULTITASKER PC_VIDEO LOCAL; do
      [[ $help == *"$want"* ]] || fail "$prog --help does not mention $want"
    done
    ;;
  esac
  set +e
  got=$("$bin/$prog" --version </dev/null)
  code=$?
  set -e
  [ $code -eq 0 ] || fail "$prog --version exit code $code"
  [ "$got" = "$prog $version" ] || fail "$prog --version said '$got'"
done
[ -z "$(ls -A "$scratch" | grep -v '^err$')" ] || fail "the texts left files: $(ls -A "$scratch")"
# Not leading, the words are what they always were: Kelvane's configuration file argument.
set +e
"$bin/kelvane" x.cfg --help 25 >"$scratch/out" 2>&1 </dev/null
code=$?
set -e
[ $code -eq 99 ] || fail "kelvane x.cfg --help 25: exit code $code, expected 99 (no such file)"
grep -q "Usage" "$scratch/out" && fail "a --help that does not lead printed the usage"
exit $status
