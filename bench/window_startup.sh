#!/usr/bin/env bash
# Start-up time of the recorder window, from process start until the window
# is shown with its source list filled (VEXARECORD_QUIT_AFTER_MS=0 closes it
# then), measured with hyperfine; then the CPU the open, idle window uses
# (its 300 ms status timer): the CPU time of a window left open for SECONDS
# less that of one closed at once, per second of wall time. Runs against a
# private PulseAudio server with two sources, on a private X server (Xvfb:
# the X11 platform with real window mapping) and on Qt's offscreen platform.
# Usage: bench/window_startup.sh [SECONDS] [build-dir]   (default 30 build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build/release}
recorder="$build/recorder/app/vexarecord"
run="$build/bench/rusage_run"
out=bench/out
mkdir -p "$out"
for f in "$run" "$recorder"; do [[ -x $f ]] || { echo "build first: $f is missing" >&2; exit 1; }; done

XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
export TMPDIR="$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=no \
  -L module-native-protocol-unix -L "module-null-sink sink_name=spk" \
  -L "module-sine-source rate=44100 frequency=1000 source_name=sine" 2>/dev/null
trap 'pactl exit >/dev/null 2>&1 || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; pactl exit >/dev/null 2>&1 || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
sleep 1

echo "== start-up: process start to the window's first paint, sources listed =="
hyperfine --warmup 3 --runs 40 --export-json "$out/window_startup.json" \
  -n "X11 (Xvfb)" "env -u QT_QPA_PLATFORM DISPLAY=$display VEXARECORD_QUIT_AFTER_MS=0 $recorder" \
  -n "offscreen" "env QT_QPA_PLATFORM=offscreen VEXARECORD_QUIT_AFTER_MS=0 $recorder"
export DISPLAY=$display
unset QT_QPA_PLATFORM

cpu_ms() { awk '$1 == "cpu_ms" { print $2 }'; }
echo
echo "== idle window: CPU while open for ${seconds} s, less the start-up =="
base=$(VEXARECORD_QUIT_AFTER_MS=0 "$run" "$recorder" 2>/dev/null | cpu_ms)
open=$(VEXARECORD_QUIT_AFTER_MS=$((seconds * 1000)) "$run" "$recorder" 2>/dev/null | cpu_ms)
awk -v b="$base" -v o="$open" -v s="$seconds" 'BEGIN {
  printf "start-up only: %.1f ms CPU; open %d s: %.1f ms CPU\n", b, s, o
  printf "idle window: %.2f ms CPU per second = %.3f %% of one core\n", (o - b) / s, (o - b) / s / 10
}'
