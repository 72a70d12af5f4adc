# Sourced by the take benchmarks: makes (once) a one-hour 44100 Hz 16-bit
# stereo raw take of noise, 635,040,000 bytes, in the folder $scratch, sets
# $take to its path and reads it once so that it is in the page cache.
take="$scratch/vexa_bench_take_1h.raw"
take_bytes=$((44100 * 4 * 3600))
if [[ ! -f $take || $(stat -c %s "$take") -ne $take_bytes ]]; then
  free_bytes=$(df --output=avail -B1 "$scratch" | tail -1)
  # The take, and a copy of it for the save benchmark.
  if ((free_bytes < 3 * take_bytes)); then
    echo "not enough space in $scratch for the take and its copies ($((3 * take_bytes / 1000000)) MB)" >&2
    exit 1
  fi
  echo "generating $take"
  head -c "$take_bytes" /dev/urandom >"$take"
fi
df -T "$scratch" | tail -1 | awk '{print "take on " $1 " (" $2 ")"}'
cat "$take" >/dev/null
