#!/usr/bin/env bash
# Times `pcmchange noise` (300 Hz / 3200 Hz) against sox's lowpass 3200 +
# highpass 300 on the same 10-minute 44100 Hz 16-bit stereo WAV, side by
# side in one hyperfine run. hyperfine's summary gives the ratio.
# Usage: bench/noise_filter_vs_sox.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tool="$build/pcmchange/cli/pcmchange"
out=bench/out
mkdir -p "$out"
[[ -x $tool ]] || { echo "build first: $tool is missing" >&2; exit 1; }

input="$out/noise_bench_10min.wav"
if [[ ! -f $input ]]; then
  echo "generating $input"
  sox -n -r 44100 -b 16 -c 2 "$input" synth 600 pinknoise sine 1000 vol 0.5
fi

hyperfine --warmup 1 --runs 10 --export-json "$out/noise_filter_vs_sox.json" \
  -n "pcmchange noise" "$tool noise --low 300 --high 3200 $input $out/noise_pcmchange.wav" \
  -n "sox lowpass+highpass" "sox $input $out/noise_sox.wav lowpass 3200 highpass 300"
