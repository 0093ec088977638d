#!/bin/sh
# Configure says what it left out and which package brings it, and looks
# again on the next configure: first with netCDF and Fortran out of sight
# (as on a machine without libnetcdf-dev and gfortran), then in the same
# build folder with them installed (pybind11 likewise).
#   configure_messages.sh SOURCE_DIR CMAKE
set -eu
src=$1 cmake=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
expect() {  # expect LOG LINE
  grep -qxF -- "-- xminy: $2" "$1" || { echo "configure did not say: $2"; cat "$1"; exit 1; }
}
FC=/nonexistent/gfortran PKG_CONFIG_LIBDIR=/nonexistent "$cmake" -S "$src" -B "$build" -G Ninja \
  -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON >"$build/first.log" 2>&1
expect "$build/first.log" "rec2nc and nc2rec, the netCDF bridge: left out, not found (apt-get install libnetcdf-dev, then configure again)"
expect "$build/first.log" "the Fortran module xminy and fstats: left out, not found (apt-get install gfortran, then configure again)"
expect "$build/first.log" "the Python package xminy (xarray engine, to_rec, recplot): left out, not found (apt-get install pybind11-dev python3-dev, then configure again)"
expect "$build/first.log" "the test suite: left out (XMINY_TESTS is OFF; the dev preset turns it on)"
"$cmake" "$build" -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=OFF >"$build/second.log" 2>&1
expect "$build/second.log" "rec2nc and nc2rec, the netCDF bridge: built"
expect "$build/second.log" "the Fortran module xminy and fstats: built"
expect "$build/second.log" "the Python package xminy (xarray engine, to_rec, recplot): built"
"$cmake" "$build" -DXMINY_NETCDF=OFF >"$build/third.log" 2>&1
expect "$build/third.log" "rec2nc and nc2rec, the netCDF bridge: left out (XMINY_NETCDF is OFF)"
echo "configure said what it built and left out, and looked again"
