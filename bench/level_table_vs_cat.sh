#!/usr/bin/env bash
# Times building the level table of a one-hour 44100 Hz 16-bit stereo take
# (what the review window does when it opens) against `cat take >
# /dev/null`, both reading the take from the page cache, side by side in one
# hyperfine run. Target: at most 1.5 times cat's time.
# Usage: bench/level_table_vs_cat.sh [build-dir] [scratch-folder]
#   (defaults build/release and $TMPDIR or /tmp; the take needs 635 MB there)
set -euo pipefail
source "$(dirname "$0")/take_bench_setup.sh"

hyperfine --warmup 2 --runs 10 --export-json "$out/level_table_vs_cat.json" \
  -n "cat" "cat $take > /dev/null" \
  -n "level table" "$tool $take 44100 2 16"
