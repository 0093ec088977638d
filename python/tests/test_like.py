"""like=: a record file read as the netCDF file it was made from, the way
`rec2nc --like` writes it."""

import pickle
import subprocess
import tempfile

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import xminy
from conftest import run, tool


def download(path):
    """A reanalysis download as current tools write it: valid_time, rows
    from north to south, longitudes from -180, 16-bit packing, a byte land
    mask without time beside the series."""
    rng = np.random.default_rng(3)
    lat, lon = np.array([60.0, 30.0, 0.0, -30.0, -60.0]), np.arange(-180.0, 180.0, 90.0)
    times = pd.date_range("2000-01-01", periods=24, freq="MS")
    t2m = np.round(280 + 10 * rng.standard_normal((24, 5, 4)), 2)
    ds = xr.Dataset(
        {"t2m": (("valid_time", "latitude", "longitude"), t2m, {"units": "K", "long_name": "2 metre temperature"}),
         "lsm": (("latitude", "longitude"), (rng.random((5, 4)) > 0.5).astype("i1"), {"long_name": "land-sea mask"})},
        coords={"valid_time": times, "latitude": ("latitude", lat, {"units": "degrees_north"}),
                "longitude": ("longitude", lon, {"units": "degrees_east"})},
        attrs={"Conventions": "CF-1.7", "institution": "a test"})
    ds["t2m"].encoding = {"dtype": "int16", "scale_factor": 0.01, "add_offset": 280.0, "_FillValue": np.int16(-32767)}
    ds["valid_time"].encoding = {"units": "hours since 1900-01-01", "calendar": "proleptic_gregorian"}
    ds.to_netcdf(path, unlimited_dims=["valid_time"])


def test_like_gives_the_template_back_and_groups_by_month(folder, monkeypatch):
    tool("rec2nc")
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    # The folder of a process that was killed goes with the next like=.
    gone = subprocess.Popen(["true"])
    gone.wait()
    (folder / f"xminy-like.{gone.pid}.stale").mkdir()
    download(folder / "model.nc")
    run(tool("nc2rec"), "--invariant", folder / "model.nc", folder / "m.rec")
    with xr.open_dataset(folder / "model.nc") as original, \
            xr.open_dataset(folder / "m.rec", engine="xminy", like=folder / "model.nc") as ds:
        # Names, dimensions and their order, coordinates in the template's
        # order, attributes and values (the packed t2m as doubles, the byte
        # mask as bytes); the variables keep their record names beside.
        for name in ("t2m", "lsm", "valid_time", "latitude", "longitude"):
            mine, theirs = ds[name], original[name]
            assert mine.dims == theirs.dims, name
            xr.testing.assert_allclose(mine.reset_coords(drop=True), theirs.reset_coords(drop=True), rtol=1e-6)
            assert theirs.attrs.items() <= mine.attrs.items(), name
        assert ds["lsm"].encoding["dtype"] == original["lsm"].dtype == np.int8
        assert list(ds.data_vars) == ["t2m", "lsm"]
        # A record file read plainly has steps, not dates; like= gives the
        # dates back, so a climatology by month is one line.
        clim = ds["t2m"].groupby("valid_time.month").mean()
        assert clim.sizes["month"] == 12
        # As dask sends it to a worker: pickled, read there from the same file.
        assert float(pickle.loads(pickle.dumps(ds))["t2m"].mean()) == float(ds["t2m"].mean())
        assert [p.name for p in folder.glob("xminy-like.*")] != []
    assert list(folder.glob("xminy-like.*")) == [], "the dataset's folder goes when it is closed"
    # rec2nc's file, the mask without time as in the template, gives the
    # records back through its record table, byte for byte.
    run(tool("rec2nc"), "--like", folder / "model.nc", folder / "m.rec", folder / "like.nc")
    run(tool("nc2rec"), folder / "like.nc", folder / "back.rec")
    assert (folder / "back.rec").read_bytes() == (folder / "m.rec").read_bytes()
    # A short series, whose mask would not be a list: no step of its own on
    # the time axis either.
    with xr.open_dataset(folder / "model.nc") as original:
        original.isel(valid_time=slice(0, 3)).to_netcdf(folder / "short.nc", unlimited_dims=["valid_time"])
    run(tool("nc2rec"), "--invariant", folder / "short.nc", folder / "s.rec")
    with xr.open_dataset(folder / "short.nc") as original, \
            xr.open_dataset(folder / "s.rec", engine="xminy", like=folder / "short.nc") as ds:
        assert ds["lsm"].dims == ("latitude", "longitude")
        xr.testing.assert_equal(ds["valid_time"].reset_coords(drop=True), original["valid_time"].reset_coords(drop=True))


def test_like_says_what_rec2nc_says(folder):
    tool("rec2nc")
    download(folder / "model.nc")
    run(tool("nc2rec"), "--invariant", folder / "model.nc", folder / "m.rec")
    xr.open_dataset(folder / "model.nc").rename({"t2m": "tas"}).to_netcdf(folder / "other.nc")
    with pytest.warns(xminy.ConversionWarning, match="t2m"):
        xr.open_dataset(folder / "m.rec", engine="xminy", like=folder / "other.nc").close()
    (folder / "text.nc").write_text("not netCDF")
    with pytest.raises(xminy.ConversionError, match="rec2nc: .*text.nc"):
        xr.open_dataset(folder / "m.rec", engine="xminy", like=folder / "text.nc")
    with pytest.raises(ValueError, match="download it first"):
        xr.open_dataset("http://127.0.0.1:9/m.rec", engine="xminy", like=folder / "model.nc")
