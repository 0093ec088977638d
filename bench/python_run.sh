#!/usr/bin/env bash
# The Python package's xarray engine: loading a 500-field file into numpy
# beside xarray reading rec2nc's netCDF of it, and the peak memory of a dask
# reduction over files up to 8 times as large (bench/python_engine.py).
#
#   bench/python_run.sh [--scale S] [--runs N] [--dir DIR]
#
# The workload is 1000 x S fields (S = 0.5 by default: 500 fields, 261 MB).
set -euo pipefail
BENCH_ARGS=(--scale 0.5 --dir build/bench-python "$@")
cd "$(dirname "$0")/.."
here=$PWD
source bench/common.sh
bench_setup 5 rec2nc _records
[ -f d0_1.nc ] || "$bin/rec2nc" d0_1.rec d0_1.nc >/dev/null
machine_line
PYTHONPATH="$bin/python-package" /usr/bin/python3 "$here/bench/python_engine.py" . "$runs"
