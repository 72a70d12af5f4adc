#!/usr/bin/env bash
# CPU time per recorded second of `vexarecord --record` from a 1 kHz sine
# source at 44100 Hz 16-bit stereo, with and without the noise filter,
# against `parecord` recording the same source for the same time. Starts a
# private PulseAudio server (its sine source) for the run.
# Usage: bench/record_cpu.sh [SECONDS] [build-dir]   (default 60, build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build/release}
run="$build/bench/rusage_run"
recorder="$build/recorder/app/vexarecord"
out=bench/out
mkdir -p "$out"
for f in "$run" "$recorder"; do [[ -x $f ]] || { echo "build first: $f is missing" >&2; exit 1; }; done

XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=no \
  -L module-native-protocol-unix -L "module-sine-source rate=44100 frequency=1000 source_name=sine" 2>/dev/null
trap 'pactl exit >/dev/null 2>&1 || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

per_second() {  # name, then the rusage_run line on stdin
  awk -v name="$1" -v s="$seconds" '$1 == "cpu_ms" { printf "%-28s %8.3f ms CPU per recorded second  (%.0f ms in all, peak %.1f MiB)\n", name, $2 / s, $2, $8 / 1024 }'
}

"$run" "$recorder" --record "$seconds" --source sine --rate 44100 --bits 16 --channels 2 -o "$out/record_plain.wav" 2>/dev/null |
  per_second "vexarecord"
"$run" "$recorder" --record "$seconds" --source sine --rate 44100 --bits 16 --channels 2 --filter 300:3200 \
  -o "$out/record_filter.wav" 2>/dev/null | per_second "vexarecord --filter 300:3200"
"$run" timeout -s INT "$seconds" parecord --device=sine --rate=44100 --channels=2 --format=s16le \
  --file-format=wav "$out/record_parecord.wav" 2>/dev/null | per_second "parecord" || true
