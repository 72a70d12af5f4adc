#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the recorder.
# When no sound server answers (a headless machine, a container), it first
# starts a private PulseAudio server with a 1 kHz test source and a null
# sink, so there is something real to record.
# With a display (DISPLAY or WAYLAND_DISPLAY set) it opens the recorder
# window and returns when the window is closed. Without one it records a few
# seconds from the command line into build/demo/recording.wav, then runs
# pcmchange's noise filter on generated tones and prints how much of each
# is left.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target vexarecord pcmchange

recorder=build/release/recorder/app/vexarecord
tool=build/release/pcmchange/cli/pcmchange
demo=build/demo
mkdir -p "$demo"

source_args=()
private_server=""
if ! pactl info >/dev/null 2>&1; then
  echo "No sound server answers: starting a private PulseAudio server with a 1 kHz test source."
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=no \
    -L module-native-protocol-unix -L "module-null-sink sink_name=spk" \
    -L "module-sine-source rate=44100 frequency=1000 source_name=sine" 2>/dev/null
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  private_server=yes
  source_args=(--source sine)
  trap 'pactl exit >/dev/null 2>&1 || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  echo "Opening the recorder window (close it to end)."
  "$recorder"
  exit 0
fi
echo "No display: recording from the command line instead of opening the window."

echo
echo "Input sources:"
"$recorder" --list-sources
echo
"$recorder" --record 3 "${source_args[@]}" --rate 44100 --bits 16 --channels 2 -o "$demo/recording.wav"
if [[ -n $private_server ]]; then
  echo "The recording is $demo/recording.wav (from the private server, whose test source plays 1 kHz)."
else
  echo "The recording is $demo/recording.wav."
fi

rms_db() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { printf "%.1f", 20 * log($3) / log(10) }'; }

echo
echo "pcmchange noise filter, 300 Hz / 3200 Hz, resonance 0.8, on 3-second tones at 44100 Hz 16-bit mono:"
printf '  %8s  %10s  %10s  %8s\n' tone "in dBFS" "out dBFS" change
for hz in 50 1000 10000; do
  sox -n -r 44100 -b 16 -c 1 "$demo/tone_${hz}.wav" synth 3 sine "$hz" vol 0.5
  "$tool" noise --low 300 --high 3200 "$demo/tone_${hz}.wav" "$demo/tone_${hz}_filtered.wav"
  in=$(rms_db "$demo/tone_${hz}.wav")
  out=$(rms_db "$demo/tone_${hz}_filtered.wav")
  change=$(awk -v a="$in" -v b="$out" 'BEGIN { printf "%+.1f", b - a }')
  printf '  %6s Hz  %10s  %10s  %6s dB\n' "$hz" "$in" "$out" "$change"
done
