#!/usr/bin/env bash
# The speed of the netCDF bridge: rec2nc and nc2rec on the density-0 workload
# (1000 x S fields of 256 x 255), beside the floor of reading the input and
# writing a file of its size (`cat in >/dev/null; cp in out`) and beside cdo
# copying the same data in netCDF form (`cdo -f nc copy`).
#
#   bench/nc_run.sh [--scale S] [--runs N] [--dir DIR]
#
# Prints the median time of each, its ratio to the floor and its peak
# resident memory.
set -euo pipefail
BENCH_ARGS=("$@")
cd "$(dirname "$0")/.."
source bench/common.sh
bench_setup 3 rec2nc nc2rec
"$bin/rec2nc" d0_1.rec d0_1.nc >/dev/null   # the netCDF form that nc2rec and cdo read

time_of() {  # median seconds of a command over the runs, each after a sync
  local ts=()
  for ((r = 0; r < runs; r++)); do
    sync; local t0; t0=$(now); "$@" >/dev/null 2>&1; local t1; t1=$(now)
    ts+=("$(calc "$t1 - $t0")")
  done
  printf '%s\n' "${ts[@]}" | median
}
floor_of() { cat "$1" >/dev/null; cp "$1" floor.out; }
peak_of() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

machine_line
echo "input: d0_1.rec $(( $(stat -c %s d0_1.rec) / 1000000 )) MB, d0_1.nc $(( $(stat -c %s d0_1.nc) / 1000000 )) MB"
printf '%-28s %10s %10s %10s %10s\n' case "tool s" "floor s" ratio "peak KiB"
row() {
  local name=$1 input=$2; shift 2
  cat "$input" >/dev/null
  local t f
  t=$(time_of "$@"); f=$(time_of floor_of "$input")
  printf '%-28s %10.3f %10.3f %10.2f %10s\n' "$name" "$t" "$f" "$(calc "$t / $f")" "$(peak_of "$@")"
}
row "rec2nc" d0_1.rec "$bin/rec2nc" d0_1.rec out.nc
row "nc2rec" d0_1.nc "$bin/nc2rec" d0_1.nc out.rec
row "rec2nc --like" d0_1.rec "$bin/rec2nc" --like d0_1.nc d0_1.rec out.nc
if command -v cdo >/dev/null; then
  row "cdo -f nc copy (netCDF)" d0_1.nc cdo -s -f nc copy d0_1.nc cdo.nc
fi
rm -f floor.out out.nc out.rec cdo.nc
