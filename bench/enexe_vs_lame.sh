#!/usr/bin/env bash
# Times the MP3 encoder library (enexe_tool: 4096-byte blocks through the
# wave_enmp3* calls, as the recorder makes them) against the lame command
# line on the same 10-minute 44100 Hz 16-bit stereo raw PCM, 128 kbit/s CBR,
# joint stereo, LAME's default quality (-q 3) in both. lame runs with
# --noreplaygain because the library does no ReplayGain analysis; the run
# with lame's default (ReplayGain on) is shown too. Before timing, checks
# that the tag frame plus the library's frames are byte for byte lame's file.
# Target for the whole audio EXE writer: at most 1.15 times lame's time.
# Usage: bench/enexe_vs_lame.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tool="$build/bench/enexe_tool"
out=bench/out
mkdir -p "$out"
[[ -x $tool ]] || { echo "build first: $tool is missing" >&2; exit 1; }

input="$out/enexe_bench_10min.raw"
if [[ ! -f $input ]]; then
  echo "generating $input"
  sox -n -r 44100 -b 16 -c 2 -e signed-integer -t raw "$input" synth 600 pinknoise sine 1000 vol 0.5
fi
lame_raw=(lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128)

"$tool" "$input" "$out/enexe.mp3" "$out/enexe_tag.bin"
"${lame_raw[@]}" --noreplaygain "$input" "$out/lame.mp3"
if cmp -s <(cat "$out/enexe_tag.bin" "$out/enexe.mp3") "$out/lame.mp3"; then
  echo "tag frame + library frames are identical to lame's file"
else
  echo "WARNING: the library's stream differs from lame's file" >&2
fi

hyperfine --warmup 1 --runs 10 --export-json "$out/enexe_vs_lame.json" \
  -n "enexe_tool" "$tool $input $out/enexe.mp3" \
  -n "lame --noreplaygain" "${lame_raw[*]} --noreplaygain $input $out/lame.mp3" \
  -n "lame" "${lame_raw[*]} $input $out/lame_rg.mp3"
