#!/usr/bin/env bash
# CPU time per recorded second of `vexarecord --record` from a 1 kHz sine
# source at 44100 Hz 16-bit stereo, with and without the noise filter,
# against `parecord` recording the same source for the same time. Starts a
# private PulseAudio server (its sine source) for the run. Such small CPU
# figures vary a lot from run to run on a shared machine, so the three are
# run side by side ROUNDS times and the medians are compared.
# Usage: bench/record_cpu.sh [SECONDS] [ROUNDS] [build-dir]   (default 60 5 build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
rounds=${2:-5}
build=${3:-build/release}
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

cpu_of() {  # the rusage_run line on stdin -> "cpu_ms peak_kib"
  awk '$1 == "cpu_ms" { print $2, $8 }'
}

: >"$out/record_cpu.txt"
for round in $(seq "$rounds"); do
  plain=$("$run" "$recorder" --record "$seconds" --source sine --rate 44100 --bits 16 --channels 2 \
    -o "$out/record_plain.wav" 2>/dev/null | cpu_of)
  filter=$("$run" "$recorder" --record "$seconds" --source sine --rate 44100 --bits 16 --channels 2 \
    --filter 300:3200 -o "$out/record_filter.wav" 2>/dev/null | cpu_of)
  peer=$("$run" timeout -s INT "$seconds" parecord --device=sine --rate=44100 --channels=2 --format=s16le \
    --file-format=wav "$out/record_parecord.wav" 2>/dev/null | cpu_of || true)
  echo "round $round: $plain $filter $peer" | tee -a "$out/record_cpu.txt" |
    awk -v s="$seconds" '{ printf "round %s vexarecord %.3f  --filter %.3f  parecord %.3f ms CPU per recorded second\n", $2, $3 / s, $5 / s, $7 / s }'
done

# Columns of record_cpu.txt: round N: plain_ms plain_kib filter_ms filter_kib parecord_ms parecord_kib
awk -v s="$seconds" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { n++; p[n] = $3 / s; f[n] = $5 / s; r[n] = $7 / s; d[n] = ($5 - $3) / s
    if ($4 > pk) pk = $4; if ($6 > fk) fk = $6; if ($8 > rk) rk = $8 }
  END {
    mp = median(p, n); mf = median(f, n); mr = median(r, n); md = median(d, n)
    printf "\nmedians of %d rounds of %s s (ms CPU per recorded second):\n", n, s
    printf "  vexarecord                  %.3f  (peak %.1f MiB)\n", mp, pk / 1024
    printf "  vexarecord --filter 300:3200 %.3f  (peak %.1f MiB)\n", mf, fk / 1024
    printf "  parecord                    %.3f  (peak %.1f MiB)\n", mr, rk / 1024
    printf "  vexarecord / parecord       %.2f\n", mp / mr
    printf "  the filter adds             %.3f ms per recorded second\n", md
  }' "$out/record_cpu.txt"
