#!/usr/bin/env bash
# The main job for now: installs what is missing, builds, and runs the
# `pcmchange` tool's noise filter (300 Hz / 3200 Hz, the recorder's defaults)
# on short generated tones, printing how much of each tone is left.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target pcmchange

tool=build/release/pcmchange/cli/pcmchange
demo=build/demo
mkdir -p "$demo"

rms_db() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { printf "%.1f", 20 * log($3) / log(10) }'; }

echo
echo "noise filter, 300 Hz / 3200 Hz, resonance 0.8, on 3-second tones at 44100 Hz 16-bit mono:"
printf '  %8s  %10s  %10s  %8s\n' tone "in dBFS" "out dBFS" change
for hz in 50 1000 10000; do
  sox -n -r 44100 -b 16 -c 1 "$demo/tone_${hz}.wav" synth 3 sine "$hz" vol 0.5
  "$tool" noise --low 300 --high 3200 "$demo/tone_${hz}.wav" "$demo/tone_${hz}_filtered.wav"
  in=$(rms_db "$demo/tone_${hz}.wav")
  out=$(rms_db "$demo/tone_${hz}_filtered.wav")
  change=$(awk -v a="$in" -v b="$out" 'BEGIN { printf "%+.1f", b - a }')
  printf '  %6s Hz  %10s  %10s  %6s dB\n' "$hz" "$in" "$out" "$change"
done
echo
echo "files in $demo/ (tone_*.wav and tone_*_filtered.wav)"
