#!/usr/bin/env bash
# Cost in the number of records: rec2nc (plain and --like), nc2rec and opening with the xarray
# engine, on files of 100000, 400000 and 2000000 fields of 1 x 1 (density
# 4), printing wall seconds and peak resident memory of each.
#
#   bench/records_run.sh [--counts "100000 400000 2000000"]
set -euo pipefail
counts="100000 400000 2000000"
[ "${1:-}" = --counts ] && counts=$2
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --preset release >/dev/null
cmake --build --preset release --target rec2nc nc2rec mkworkload _records >/dev/null
bin=$PWD/build/release
dir=build/bench-data/records
mkdir -p "$dir"
cd "$dir"
machine_line
printf "%-9s %-12s %8s %10s\n" records step "wall s" "peak MiB"
measure() {
  local n=$1 step=$2; shift 2
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
  read -r wall kib <time.txt
  printf "%-9s %-12s %8s %10s\n" "$n" "$step" "$wall" "$((kib / 1024))"
}
for n in $counts; do
  [ -f "n$n/1x1_1.rec" ] || { mkdir -p "n$n" && "$bin/bench/mkworkload" "n$n" --shape 1x1 --fields "$n" >/dev/null; }
  measure "$n" rec2nc "$bin/rec2nc" "n$n/1x1_1.rec" "n$n/out.nc"
  measure "$n" nc2rec "$bin/nc2rec" "n$n/out.nc" "n$n/back.rec"
  # The same records --like the netCDF file just written: the template's
  # part should not grow with the records.
  measure "$n" "rec2nc --like" "$bin/rec2nc" --like "n$n/out.nc" "n$n/1x1_1.rec" "n$n/like.nc"
  cmp -s "n$n/back.rec" "n$n/1x1_1.rec" || echo "  (the round trip differs)"
  measure "$n" "engine open" env PYTHONPATH="$bin/python-package" /usr/bin/python3 -c \
    "import sys, xarray as xr; xr.open_dataset(sys.argv[1], engine='xminy')" "n$n/1x1_1.rec"
  rm -f "n$n/out.nc" "n$n/back.rec" "n$n/like.nc"
done
rm -f time.txt
