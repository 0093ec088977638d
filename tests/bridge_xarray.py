"""Reads a file written by rec2nc with xarray and compares its values, bit
for bit, with the expected ones: one line per field of
'NAME STEP LEVEL hex-bits...'."""
import struct
import sys

import numpy
import xarray

ds = xarray.open_dataset(sys.argv[1])
count = 0
for line in open(sys.argv[2]):
    name, step, level, *bits = line.split()
    want = numpy.array([struct.unpack("<d", struct.pack("<Q", int(b, 16)))[0] for b in bits])
    var = ds[name]
    at = var.sel(time=int(step))
    if f"{name}_level" in var.coords:  # a field on one level: the level beside it
        assert int(var.coords[f"{name}_level"]) == int(level), (name, level)
    else:
        at = at.sel(**{var.dims[1]: int(level)})
    got = at.values.reshape(-1)
    if got.view("uint64").tolist() != want.view("uint64").tolist():
        print(f"{name} {step} {level} differs: {got} {want}")
        sys.exit(1)
    count += 1
wind = ds["WIND"].sel(time=0).values
assert numpy.isnan(wind).all(), "a place a name lacks reads as missing"
print(f"{count} fields equal bit for bit; WIND lacks step 0")
