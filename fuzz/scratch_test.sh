#!/usr/bin/env bash
# A fuzz target's scratch directory goes when the target ends, also when it is killed: run
# once over a seed input, and once killed (SIGKILL) while it waits to open its second input, a
# FIFO that nobody writes. TMPDIR points the target at a directory of the test's own.
#   scratch_test.sh TARGET SEED_INPUT
set -euo pipefail
target=$1 seed=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelfuzzscratch.XXXXXX")
pid=""
trap '[ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir "$scratch/ended" "$scratch/killed"

# Waits up to 20 s for directory $1 to be empty ($2 = empty) or not ($2 = full).
wait_for() {
  for _ in $(seq 200); do
    if [ -z "$(ls -A "$1")" ]; then [ "$2" = empty ] && return 0; else [ "$2" = full ] && return 0; fi
    sleep 0.1
  done
  return 1
}

TMPDIR=$scratch/ended "$target" -runs=0 "$seed" >/dev/null 2>&1
wait_for "$scratch/ended" empty ||
  { echo "FAILED: a run that ended left $(ls -A "$scratch/ended")"; exit 1; }

mkfifo "$scratch/never"
TMPDIR=$scratch/killed "$target" "$seed" "$scratch/never" >/dev/null 2>&1 &
pid=$!
wait_for "$scratch/killed" full || { echo "FAILED: the target made no scratch directory"; exit 1; }
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=""
wait_for "$scratch/killed" empty ||
  { echo "FAILED: a killed run left $(ls -A "$scratch/killed")"; exit 1; }
echo "scratch directories removed after an ended and a killed run"
