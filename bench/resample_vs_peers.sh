#!/usr/bin/env bash
# Times `pcmchange resample 48000` against sox (default and quick rate) and
# libsamplerate's sndfile-resample (medium converter) on the same 10-minute
# 44100 Hz 16-bit stereo WAV of a -6 dBFS 1 kHz sine, side by side in one
# hyperfine run, then measures each output's THD+N with thdn (left channel).
# pcmchange is left out, with a note, while it has no resample command.
# Usage: bench/resample_vs_peers.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tool="$build/pcmchange/cli/pcmchange"
thdn="$build/bench/thdn"
out=bench/out
mkdir -p "$out"
[[ -x $thdn ]] || { echo "build first: $thdn is missing" >&2; exit 1; }
for program in sox sndfile-resample hyperfine; do
  command -v "$program" >/dev/null || { echo "$program is missing: run tools/install-deps.sh" >&2; exit 1; }
done

# Prints "LEVEL THDN" (dBFS, dB) of file $1's left channel at 1 kHz.
measure() {
  "$thdn" "$1" --freq 1000 --channel 1 |
    awk '$1 == "fundamental:" { level = $2 } $1 == "THD+N:" { thdn = $2 } END { print level, thdn }'
}

input="$out/sine_1k_10min.wav"
if [[ ! -f $input ]]; then
  echo "generating $input"
  # Written under a temporary name, so an interrupted run leaves no short input behind.
  sox -n -r 44100 -b 16 -c 2 "$out/sine_1k_10min.tmp.wav" synth 600 sine 1000 vol 0.5
  mv "$out/sine_1k_10min.tmp.wav" "$input"
fi
read -r level input_thdn < <(measure "$input")
# vol 0.5 is a peak of 0.5: -6.02 dBFS.
if ! awk -v l="$level" 'BEGIN { exit !(l > -6.1 && l < -5.9) }'; then
  echo "$input is at $level dBFS, not -6.02: delete it and run again" >&2
  exit 1
fi

names=()
commands=()
outputs=()
add() {  # add NAME OUTPUT COMMAND
  names+=("$1")
  outputs+=("$2")
  commands+=("$3")
}
if [[ -x $tool ]] && "$tool" resample --help >/dev/null 2>&1; then
  add "pcmchange resample" "$out/resample_pcmchange.wav" \
    "$tool resample 48000 $input $out/resample_pcmchange.wav"
else
  echo "note: $tool has no resample command yet; timing the peers only"
  rm -f "$out/resample_pcmchange.wav"
fi
add "sox rate default (high)" "$out/resample_sox.wav" "sox $input -r 48000 $out/resample_sox.wav"
add "sox rate -q" "$out/resample_sox_q.wav" "sox $input $out/resample_sox_q.wav rate -q 48000"
add "sndfile-resample -c 1" "$out/resample_libsamplerate.wav" \
  "sndfile-resample -to 48000 -c 1 $input $out/resample_libsamplerate.wav"

hyperfine_args=(--warmup 1 --runs 5 --export-json "$out/resample_vs_peers.json"
  --export-csv "$out/resample_vs_peers.csv")
for i in "${!names[@]}"; do
  hyperfine_args+=(-n "${names[$i]}" "${commands[$i]}")
done
hyperfine "${hyperfine_args[@]}"

# Mean and standard deviation in seconds of the hyperfine run named $1.
timing() {
  awk -F, -v name="$1" 'NR > 1 && $1 == name { printf "%.3f +- %.3f", $2, $3 }' \
    "$out/resample_vs_peers.csv"
}

echo
echo "THD+N at 1 kHz, left channel (input: 44100 Hz, resampled to 48000 Hz)"
printf '%-26s %16s %12s %10s\n' "" "time (s)" "level dBFS" "THD+N dB"
printf '%-26s %16s %12s %10s\n' "input" "" "$level" "$input_thdn"
for i in "${!names[@]}"; do
  read -r out_level out_thdn < <(measure "${outputs[$i]}")
  printf '%-26s %16s %12s %10s\n' "${names[$i]}" "$(timing "${names[$i]}")" \
    "${out_level:-failed}" "${out_thdn:-failed}"
done
