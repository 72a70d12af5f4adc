#!/usr/bin/env bash
# Times the audio EXE writer (exe_writer_tool: the player stub, the header,
# the take encoded at 128 kbit/s in 4096-byte blocks, scrambled and
# checksummed, with the file synced and renamed into place, as the window
# saves) against `lame -b 128` on the same 10-minute 44100 Hz 16-bit stereo
# raw PCM, side by side in one hyperfine run. Target: at most 1.15 times
# lame's time.
# Usage: bench/exe_write_vs_lame.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tool="$build/bench/exe_writer_tool"
out=bench/out
mkdir -p "$out"
[[ -x $tool ]] || { echo "build first: $tool is missing" >&2; exit 1; }

input="$out/exe_bench_10min.raw"
if [[ ! -f $input ]]; then
  echo "generating $input"
  sox -n -r 44100 -b 16 -c 2 -e signed-integer -t raw "$input" synth 600 pinknoise sine 1000 vol 0.5
fi
"$tool" "$input" "$out/bench.EXE"
hyperfine --warmup 1 --runs 5 --export-json "$out/exe_write_vs_lame.json" \
  -n "audio EXE writer" "$tool $input $out/bench.EXE" \
  -n "lame -b 128" "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 $input $out/lame.mp3"
