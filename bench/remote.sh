#!/usr/bin/env bash
# Record files on a server (bench/remote.py): the 500-field workload read
# over nginx on a loopback port by the engine's URL path and by its
# reference set through Zarr, beside the engine on the local file and
# xarray on the same data as netCDF-4 over the same server.
#
#   bench/remote.sh [--scale S] [--runs N] [--dir DIR]
set -euo pipefail
BENCH_ARGS=(--scale 0.5 --dir build/bench-python "$@")
cd "$(dirname "$0")/.."
here=$PWD
source bench/common.sh
bench_setup 3 rec2nc _records
[ -f d0_1.nc ] || "$bin/rec2nc" d0_1.rec d0_1.nc >/dev/null
[ -f d0_1.nc4 ] || nccopy -k nc4 -c time/1 d0_1.nc d0_1.nc4
machine_line
PYTHONPATH="$bin/python-package" /usr/bin/python3 "$here/bench/remote.py" . "$runs"
