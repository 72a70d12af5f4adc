#!/usr/bin/env bash
# Times saving a whole one-hour 44100 Hz 16-bit stereo take as WAV (what the
# review window does on Save) against copying it with cp, side by side in
# one hyperfine run, the take in the page cache and the copies beside it.
# What the user waits for is the file complete and in place ("save WAV",
# against cp); the window then waits in the background for the disk before
# it lets go of the take, which "save WAV, on disk" times against
# `cp && sync`. Before each run the previous output is deleted and
# everything dirty is written out.
# Target: at most 1.5 times cp's time.
# Usage: bench/wav_save_vs_cp.sh [build-dir] [scratch-folder]
#   (defaults build/release and $TMPDIR or /tmp; about 1.9 GB there; on a
#   tmpfs such as /dev/shm the sync costs nothing)
set -euo pipefail
source "$(dirname "$0")/take_bench_setup.sh"
copy="$scratch/vexa_bench_copy.raw"
wav="$scratch/vexa_bench_save.wav"

hyperfine --warmup 1 --runs 15 --export-json "$out/wav_save_vs_cp.json" \
  --prepare "rm -f $copy $wav; sync" \
  -n "cp" "cp $take $copy" \
  -n "cp && sync" "cp $take $copy && sync $copy" \
  -n "save WAV" "$tool --save-wav $wav $take 44100 2 16" \
  -n "save WAV, on disk" "$tool --save-wav-durable $wav $take 44100 2 16"
rm -f "$copy" "$wav"
