#!/usr/bin/env bash
# The player stub against mpg123: decoding a 10-minute 128 kbit/s stereo MP3
# carried in an audio EXE file to WAV (`--wav`, which also checks both
# checksums and descrambles) against `mpg123 -w` on the same MP3 as it is,
# side by side in one hyperfine run, both writing beside each other in the
# scratch folder. Then the stub's size and its start-up time (`--info` on a
# 2-second file: finding its end, checking, decoding to count the length).
# Target: the stub at most 1.2 times mpg123's time.
# Usage: bench/stub_vs_mpg123.sh [build-dir] [scratch-folder]
#   (defaults build/release and $TMPDIR or /tmp; about 220 MB there)
set -euo pipefail
build=${1:-build/release}
scratch=${2:-${TMPDIR:-/tmp}}/vexa_stub_bench
out="$build/bench"
mkdir -p "$scratch" "$out"
cmake --build "$build" --target make_audio_exe vexaplay_stub -j2 >/dev/null
make_exe="$build/bench/make_audio_exe"
stub="$build/vexaplay/stub/vexaplay_stub"

if [ ! -f "$scratch/long.mp3" ]; then
  sox -n -r 44100 -c 2 -b 16 "$scratch/long.wav" synth 600 sine 440 sine 1000 vol 0.5
  lame --quiet -b 128 --cbr "$scratch/long.wav" "$scratch/long.mp3"
  sox -n -r 44100 -c 2 -b 16 "$scratch/short.wav" synth 2 sine 1000 vol 0.5
  lame --quiet -b 128 --cbr "$scratch/short.wav" "$scratch/short.mp3"
  rm -f "$scratch/long.wav" "$scratch/short.wav"
fi
"$make_exe" "$scratch/long.exe" "$scratch/long.mp3"
"$make_exe" "$scratch/short.exe" "$scratch/short.mp3"

hyperfine --warmup 1 --runs 10 --export-json "$out/stub_vs_mpg123.json" \
  --prepare "rm -f $scratch/stub.wav $scratch/mpg123.wav" \
  -n "mpg123 -w" "mpg123 -q -w $scratch/mpg123.wav $scratch/long.mp3" \
  -n "stub --wav" "$scratch/long.exe --wav $scratch/stub.wav"
mpg123 -q -w "$scratch/mpg123.wav" "$scratch/long.mp3"
"$scratch/long.exe" --wav "$scratch/stub.wav"
cmp <(tail -c +45 "$scratch/stub.wav") <(tail -c +45 "$scratch/mpg123.wav") \
  && echo "the two WAV files hold the same samples"

echo "stub size: $(stat -c %s "$stub") bytes (limit 574140)"
hyperfine -N --warmup 5 --runs 50 --export-json "$out/stub_startup.json" \
  -n "stub --info (2 s file)" "$scratch/short.exe --info"
rm -f "$scratch/stub.wav" "$scratch/mpg123.wav"
