# Sourced by the take benchmarks with their arguments [build-dir]
# [scratch-folder] (defaults build/release and $TMPDIR or /tmp). Sets $tool
# (level_table_tool), $out (bench/out) and $scratch, makes (once) a one-hour
# 44100 Hz 16-bit stereo raw take of noise, 635,040,000 bytes, in $scratch,
# sets $take to its path and reads it once so that it is in the page cache.
scratch=$(cd "${2:-${TMPDIR:-/tmp}}" && pwd)
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
tool="$build/bench/level_table_tool"
out=bench/out
mkdir -p "$out"
[[ -x $tool ]] || { echo "build first: $tool is missing" >&2; exit 1; }

take="$scratch/vexa_bench_take_1h.raw"
take_bytes=$((44100 * 4 * 3600))
if [[ ! -f $take || $(stat -c %s "$take") -ne $take_bytes ]]; then
  free_bytes=$(df --output=avail -B1 "$scratch" | tail -1)
  # The take, and two copies of it for the save benchmark.
  if ((free_bytes < 3 * take_bytes)); then
    echo "not enough space in $scratch for the take and its copies ($((3 * take_bytes / 1000000)) MB)" >&2
    exit 1
  fi
  echo "generating $take"
  head -c "$take_bytes" /dev/urandom >"$take"
fi
df -T "$scratch" | tail -1 | awk '{print "take on " $1 " (" $2 ")"}'
cat "$take" >/dev/null
