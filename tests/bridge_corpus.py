"""netCDF files as the field's tools make them, and checks of what the bridge
made of them, for the bridge tests.

  bridge_corpus.py make KIND PATH       writes a file of the corpus
  bridge_corpus.py same-meaning A B     A (any file) and B (rec2nc --grid regular
                                        of nc2rec of A): every value at the same
                                        place, time and level; prints "same"
  bridge_corpus.py against-cdo A B      A (rec2nc --grid regular of an xminy
                                        difference) and B (cdo sub of the same
                                        netCDF files): prints "same"
  bridge_corpus.py same-as-template T L L (rec2nc --like T of nc2rec of T): T's
                                        variables, types, attributes and values
                                        in T's order; prints "same"
  bridge_corpus.py same-values A B      every numeric variable of B in A by name,
                                        with B's values; prints "same"
  bridge_corpus.py retable PATH WHAT    edits the record table of a rec2nc file
"""
import os
import sys
import warnings

import netCDF4
import numpy as np
import pandas as pd
import xarray as xr


def model(path, times=None, seed=7, start="2000-01-01", daily=False):
    """Three variables, one on pressure levels; rows north to south and
    longitudes from -180, as many files have them; mid-month times (6, or
    `times`, from `start`; noons of days where `daily`); a float variable
    with missing values; values drawn with `seed`, with a yearly cycle in
    tas."""
    nt = times or 6
    lat = np.arange(-85.0, 90.0, 10.0)[::-1]
    lon = np.arange(-180.0, 180.0, 20.0)
    plev = np.array([100000.0, 85000.0, 50000.0])
    time = (pd.date_range(start, periods=nt, freq="D") + pd.Timedelta(hours=12) if daily
            else pd.date_range(start, periods=nt, freq="MS") + pd.Timedelta(days=14))
    rng = np.random.default_rng(seed)
    cycle = 15 * np.cos(2 * np.pi * (time.month.values - 1) / 12)[:, None, None]
    tas = 250 + 40 * np.cos(np.deg2rad(lat))[None, :, None] + rng.random((nt, lat.size, lon.size)) + cycle
    ta = 200 + plev[None, :, None, None] / 1000 + rng.random((nt, 3, lat.size, lon.size))
    pr = rng.random((nt, lat.size, lon.size)).astype("float32")
    pr[0, 0, :4] = 1e20
    pr[3, 2, 5] = 1e20
    ds = xr.Dataset(
        {"tas": (("time", "lat", "lon"), tas), "ta": (("time", "plev", "lat", "lon"), ta), "pr": (("time", "lat", "lon"), pr)},
        coords={
            "time": time,
            "lat": ("lat", lat, {"units": "degrees_north", "standard_name": "latitude"}),
            "lon": ("lon", lon, {"units": "degrees_east", "standard_name": "longitude"}),
            "plev": ("plev", plev, {"units": "Pa", "axis": "Z", "positive": "down"}),
        },
    )
    pr[pr == 1e20] = np.nan
    ds["pr"].values = pr
    encoding = {"pr": {"_FillValue": np.float32(1e20)}, "time": {"units": "days since 2000-01-01"}}
    ds.to_netcdf(path, encoding=encoding)


def grid(path, variables, coords, attrs=None, fmt="NETCDF3_64BIT_OFFSET"):
    xr.Dataset(variables, coords=coords, attrs=attrs or {}).to_netcdf(path, format=fmt)


def make(kind, path):
    lat = {"lat": ("lat", [-45.0, 45.0], {"units": "degrees_north"})}
    lon = {"lon": ("lon", [0.0, 120.0, 240.0], {"units": "degrees_east"})}
    field = np.arange(6.0).reshape(2, 3)
    if kind == "model":
        model(path)
    elif kind == "declared_huge":  # netCDF-4: 2^31 - 1 steps declared, none written
        with netCDF4.Dataset(path, "w", format="NETCDF4") as f:
            f.createDimension("time", 2**31 - 1)
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.createVariable("lat", "f8", ("lat",))[:] = [-45.0, 45.0]
            f.createVariable("lon", "f8", ("lon",))[:] = [0.0, 120.0, 240.0]
            f.createVariable("v", "f8", ("time", "lat", "lon"), chunksizes=(1, 2, 3))
    elif kind == "model_b":  # another experiment: other values
        model(path, seed=8)
    elif kind == "series_july":  # two years of months from July
        model(path, times=24, start="2000-07-01")
    elif kind == "wrf":  # a projected grid, WRF's names, no coordinates
        grid(path, {"T2": (("Time", "south_north", "west_east"), np.zeros((2, 3, 4)))}, {})
    elif kind == "swapped":  # (time, lon, lat)
        grid(path, {"t": (("time", "lon", "lat"), np.zeros((2, 3, 2)))},
             {**lat, **lon, "time": ("time", [0.0, 1.0], {"units": "days since 2000-01-01"})})
    elif kind == "daily":  # two years of days from a leap year's Jan 1
        model(path, times=731, start="2000-01-01", daily=True)
    elif kind == "double_missing":  # a double missing_value on float data
        with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as f:
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.set_auto_maskandscale(False)
            v = f.createVariable("pr", "f4", ("lat", "lon"))
            v.missing_value = np.float64(1e20)
            v.set_auto_maskandscale(False)
            v[:] = np.array([[1, 1e20, 2], [3, 4, 1e20]], dtype="f4")
    elif kind == "mid_month":  # days 15.5, 45, 74.5: whole hours
        grid(path, {"v": (("time", "lat", "lon"), np.stack([field, field + 1, field + 2]))},
             {"time": ("time", [15.5, 45.0, 74.5], {"units": "days since 2000-01-01", "calendar": "noleap"}), **lat, **lon})
    elif kind == "big_time":  # beyond 32 bits
        grid(path, {"v": (("time", "lat", "lon"), np.stack([field, field + 1]))},
             {"time": ("time", [1.0, 3e9], {"units": "seconds since 1900-01-01"}), **lat, **lon})
    elif kind == "absolute":  # cdo's absolute time ("day as %Y%m%d.%f", mid-day), steps numbered by nc2rec
        grid(path, {"tas": (("time", "lat", "lon"), np.stack([field, field + 1, field + 2]))},
             {"time": ("time", [20000115.5, 20000215.5, 20000315.5],
                       {"units": "day as %Y%m%d.%f", "calendar": "proleptic_gregorian", "axis": "T"}), **lat, **lon})
    elif kind == "absolute_daily":  # cdo's absolute time of a daily GRIB file: whole days, which are the steps
        grid(path, {"tas": (("time", "lat", "lon"), np.stack([field, field + 1, field + 2]))},
             {"time": ("time", [20000101.0, 20000102.0, 20000103.0],
                       {"units": "day as %Y%m%d.%f", "calendar": "proleptic_gregorian", "axis": "T"}), **lat, **lon})
    elif kind == "staggered":  # an Arakawa C grid: u half a cell east, v half a cell north, of the same sizes
        with netCDF4.Dataset(path, "w", format="NETCDF4") as f:
            f.createDimension("time", None)
            # (The staggered dimensions first: a template searched by size
            # finds them before the centres' own.)
            for name, values, units in (("lat_v", [-22.5, 22.5, 67.5], "degrees_north"),
                                        ("lon_u", [45.0, 135.0, 225.0, 315.0], "degrees_east"),
                                        ("lat", [-45.0, 0.0, 45.0], "degrees_north"),
                                        ("lon", [0.0, 90.0, 180.0, 270.0], "degrees_east")):
                f.createDimension(name, len(values))
                c = f.createVariable(name, "f8", (name,))
                c[:] = values
                c.units = units
            t = f.createVariable("time", "f8", ("time",))
            t.units = "hours since 2000-01-01"
            t[:] = [0.0, 6.0]
            for name, dims, offset in (("ps", ("lat", "lon"), 1000.0), ("ua", ("lat", "lon_u"), 0.0),
                                       ("va", ("lat_v", "lon"), -5.0)):
                f.createVariable(name, "f8", ("time",) + dims)[:] = offset + np.arange(24.0).reshape(2, 3, 4)
    elif kind == "cyclic":  # longitudes from -180 to 180, the last column the first again, as cdo writes them
        lon_c = np.arange(-180.0, 181.0, 45.0)
        v = 250 + np.arange(18.0).reshape(2, 9)
        v[:, -1] = v[:, 0]
        grid(path, {"tas": (("time", "lat", "lon"), np.stack([v, v + 1]), {"units": "K"})},
             {"time": ("time", [0.0, 1.0], {"units": "days since 2000-01-01"}),
              "lat": ("lat", [-45.0, 45.0], {"units": "degrees_north", "standard_name": "latitude"}),
              "lon": ("lon", lon_c, {"units": "degrees_east", "standard_name": "longitude"})})
    elif kind == "hours":  # whole values, kept
        grid(path, {"v": (("time", "lat", "lon"), np.stack([field, field + 1]))},
             {"time": ("time", [6.0, 12.0], {"units": "hours since 2000-01-01"}), **lat, **lon})
    elif kind == "member":
        grid(path, {"v": (("member", "lat", "lon"), np.stack([field, field]))}, {**lat, **lon})
    elif kind == "member5":
        grid(path, {"v": (("time", "member", "lev", "lat", "lon"), np.zeros((1, 2, 2, 2, 3)))},
             {"lev": ("lev", [1, 2], {"axis": "Z"}), **lat, **lon})
    elif kind == "names":
        grid(path, {"temperature_at_2m": (("lat", "lon"), field), "temperature_at_850hPa": (("lat", "lon"), field + 1)},
             {**lat, **lon})
    elif kind == "reanalysis":  # rows from 90 to -90 by 1.5, the poles included; float data with its metadata
        lat_r = np.linspace(90.0, -90.0, 121)
        lon_r = np.arange(0.0, 360.0, 1.5)
        rng = np.random.default_rng(3)
        t2m = (250 + 30 * np.cos(np.deg2rad(lat_r))[None, :, None] + rng.random((2, 121, 240))).astype("float32")
        ds = xr.Dataset(
            {"t2m": (("time", "latitude", "longitude"), t2m,
                     {"units": "K", "standard_name": "air_temperature", "long_name": "2 metre temperature"})},
            coords={"time": ("time", [1051896.0, 1051902.0], {"units": "hours since 1900-01-01", "calendar": "gregorian",
                                                             "standard_name": "time"}),
                    "latitude": ("latitude", lat_r, {"units": "degrees_north", "standard_name": "latitude"}),
                    "longitude": ("longitude", lon_r, {"units": "degrees_east", "standard_name": "longitude"})},
            attrs={"Conventions": "CF-1.6", "institution": "a reanalysis centre"})
        ds.to_netcdf(path, encoding={"t2m": {"_FillValue": np.float32(-32767.0)}})
    elif kind == "download":  # the current download layout: valid_time, 64-bit and unsigned attributes, netCDF-4
        with netCDF4.Dataset(path, "w", format="NETCDF4") as f:
            f.createDimension("valid_time", None)
            f.createDimension("latitude", 3)
            f.createDimension("longitude", 4)
            t = f.createVariable("valid_time", "i8", ("valid_time",))
            t.units, t.calendar, t.standard_name = "seconds since 1970-01-01", "proleptic_gregorian", "time"
            t[:] = [1704067200, 1704088800]
            f.createVariable("latitude", "f8", ("latitude",))[:] = [10.0, 0.0, -10.0]
            f["latitude"].units = "degrees_north"
            f.createVariable("longitude", "f8", ("longitude",))[:] = [-180.0, -90.0, 0.0, 90.0]
            f["longitude"].units = "degrees_east"
            v = f.createVariable("t2m", "f4", ("valid_time", "latitude", "longitude"), fill_value=np.float32(-32767.0))
            v.missing_value = np.float32(-32767.0)
            v.units = "K"
            v.GRIB_paramId = np.int64(167)
            v.GRIB_numberOfPoints = np.uint8(12)
            v[:] = 250 + np.arange(24, dtype="float32").reshape(2, 3, 4)
            f.realization_index = np.int64(3)
    elif kind == "cmip_falling":  # the same, its times written from the last
        make("cmip", path + ".rising")
        with xr.open_dataset(path + ".rising", decode_times=False) as ds:
            ds.isel(time=slice(None, None, -1)).to_netcdf(path)
        os.remove(path + ".rising")
    elif kind == "cmip":  # monthly means with time bounds, a scalar height of 2 m
        with netCDF4.Dataset(path, "w", format="NETCDF4_CLASSIC") as f:
            f.createDimension("time", None)
            f.createDimension("bnds", 2)
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            t = f.createVariable("time", "f8", ("time",))
            t.units, t.calendar, t.bounds, t.axis = "days since 1850-01-01", "noleap", "time_bnds", "T"
            t[:] = [15.5, 45.0, 74.5]
            f.createVariable("time_bnds", "f8", ("time", "bnds"))[:] = [[0, 31], [31, 59], [59, 90]]
            f.createVariable("lat", "f8", ("lat",))[:] = [-45.0, 45.0]
            f["lat"].units, f["lat"].bounds = "degrees_north", "lat_bnds"
            f.createVariable("lat_bnds", "f8", ("lat", "bnds"))[:] = [[-90, 0], [0, 90]]
            f.createVariable("lon", "f8", ("lon",))[:] = [0.0, 120.0, 240.0]
            f["lon"].units = "degrees_east"
            h = f.createVariable("height", "f8", ())
            h.units, h.axis, h.positive, h.standard_name = "m", "Z", "up", "height"
            h[...] = 2.0
            v = f.createVariable("tas", "f4", ("time", "lat", "lon"), fill_value=np.float32(1e20))
            v.units, v.coordinates, v.cell_methods = "K", "height", "area: time: mean"
            v[:] = 280 + np.arange(18, dtype="float32").reshape(3, 2, 3)
    elif kind == "rotated":  # a regional grid on a rotated pole: 2-D latitudes and longitudes, a grid mapping
        with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as f:
            f.createDimension("time", None)
            f.createDimension("rlat", 3)
            f.createDimension("rlon", 4)
            f.createVariable("time", "f8", ("time",))[:] = [0.0, 6.0]
            f["time"].units = "hours since 2000-01-01"
            for name, values, axis in (("rlat", [-1.0, 0.0, 1.0], "Y"), ("rlon", [-1.5, -0.5, 0.5, 1.5], "X")):
                c = f.createVariable(name, "f8", (name,))
                c[:] = values
                c.axis, c.units, c.standard_name = axis, "degrees", "grid_" + ("latitude" if axis == "Y" else "longitude")
            lat2 = f.createVariable("lat", "f8", ("rlat", "rlon"))
            lat2.units, lat2.standard_name = "degrees_north", "latitude"
            lat2[:] = 50 + np.arange(12.0).reshape(3, 4) / 10
            lon2 = f.createVariable("lon", "f8", ("rlat", "rlon"))
            lon2.units, lon2.standard_name = "degrees_east", "longitude"
            lon2[:] = 10 + np.arange(12.0).reshape(3, 4) / 10
            rp = f.createVariable("rotated_pole", "c", ())
            rp.grid_mapping_name, rp.grid_north_pole_latitude, rp.grid_north_pole_longitude = \
                "rotated_latitude_longitude", 39.25, -162.0
            v = f.createVariable("pr", "f8", ("time", "rlat", "rlon"))
            v.units, v.coordinates, v.grid_mapping = "kg m-2 s-1", "lat lon", "rotated_pole"
            v[:] = np.arange(24.0).reshape(2, 3, 4) * 1e-5
    elif kind in ("mask", "mask_halves"):  # a byte land-sea mask; the same name with values a byte cannot hold
        with netCDF4.Dataset(path, "w", format="NETCDF4") as f:
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.createVariable("lat", "f8", ("lat",))[:] = [-45.0, 45.0]
            f["lat"].units = "degrees_north"
            f.createVariable("lon", "f8", ("lon",))[:] = [0.0, 120.0, 240.0]
            f["lon"].units = "degrees_east"
            if kind == "mask":
                v = f.createVariable("lsm", "i1", ("lat", "lon"), fill_value=np.int8(-1))
                v[:] = [[0, 1, 1], [1, 0, 0]]
            else:
                f.createVariable("lsm", "f8", ("lat", "lon"))[:] = [[0.5, 1, 1], [1, 0, 0]]
            f["lsm"].long_name = "land-sea mask"
    elif kind == "sigma":  # levels that are not whole numbers, falling
        with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as f:
            f.createDimension("time", None)
            f.createDimension("lev", 3)
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.createVariable("time", "f8", ("time",))[:] = [0.0, 1.0]
            f["time"].units = "days since 2000-01-01"
            lev = f.createVariable("lev", "f8", ("lev",))
            lev[:] = [0.995, 0.9, 0.5]
            lev.standard_name, lev.positive, lev.axis = "atmosphere_sigma_coordinate", "down", "Z"
            f.createVariable("lat", "f8", ("lat",))[:] = [-45.0, 45.0]
            f["lat"].units = "degrees_north"
            f.createVariable("lon", "f8", ("lon",))[:] = [0.0, 120.0, 240.0]
            f["lon"].units = "degrees_east"
            f.createVariable("ta", "f8", ("time", "lev", "lat", "lon"))[:] = 250 + np.arange(36.0).reshape(2, 3, 2, 3)
    elif kind == "int64_big":  # a whole number no double holds: 2^53 + 1
        with netCDF4.Dataset(path, "w", format="NETCDF4") as f:
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.createVariable("lat", "f8", ("lat",))[:] = [-45.0, 45.0]
            f.createVariable("lon", "f8", ("lon",))[:] = [0.0, 120.0, 240.0]
            f.createVariable("count", "i8", ("lat", "lon"))[:] = np.array([[1, 2, 3], [4, 5, 2**53 + 1]], dtype="i8")
    elif kind == "own_names":  # short names of the file's own beside a long one that begins alike
        grid(path, {"temp": (("lat", "lon"), field), "temperature": (("lat", "lon"), field - 1),
                    "tem2": (("lat", "lon"), field + 1)}, {**lat, **lon})
    elif kind == "unsigned":  # bytes read as unsigned, 255 missing, scaled
        with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as f:
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.set_auto_maskandscale(False)
            v = f.createVariable("u", "i1", ("lat", "lon"), fill_value=np.int8(-1))
            v.setncattr("_Unsigned", "true")
            v.scale_factor = 0.5
            v.set_auto_maskandscale(False)
            v[:] = np.array([[-1, -2, 0], [1, 100, -128]], dtype="i1")
    elif kind == "empty_time":
        with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as f:
            f.createDimension("time", None)
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.createVariable("v", "f8", ("time", "lat", "lon"))
    elif kind == "groups":  # netCDF-4: a group, a text variable, and one field
        with netCDF4.Dataset(path, "w", format="NETCDF4") as f:
            f.createDimension("lat", 2)
            f.createDimension("lon", 3)
            f.createDimension("n", 4)
            f.createVariable("v", "f8", ("lat", "lon"))[:] = field
            f.createVariable("station", "S1", ("n",))[:] = np.array(list("abcd"), dtype="S1")
            g = f.createGroup("extra")
            g.createVariable("w", "f8", ("lat", "lon"))[:] = field
    elif kind == "crafted_header":  # an attribute claiming 8 GB in a file of 32 bytes
        import struct
        with open(path, "wb") as f:
            f.write(b"CDF\x01" + struct.pack(">I", 0) + struct.pack(">II", 0, 0) + struct.pack(">II", 0x0C, 1)
                    + struct.pack(">I", 1) + b"a\0\0\0" + struct.pack(">II", 6, 0x3FFFFFFF))
    else:
        raise SystemExit("unknown kind " + kind)


def normalised(ds):
    """South to north, longitudes from 0 eastward."""
    if "lat" in ds.coords:
        ds = ds.sortby("lat")
    if "lon" in ds.coords:
        ds = ds.assign_coords(lon=ds.lon % 360).sortby("lon")
    return ds


def at_level(var, level):
    """A field of rec2nc's output at a level: along its level dimension, or,
    for a field on one level, the field itself where its scalar level is
    that level."""
    if var.ndim == 4 or (var.ndim == 3 and "time" not in var.dims):
        return var.sel({var.dims[-3]: int(level)})
    scalar = [c for c in var.coords if var.coords[c].ndim == 0 and var.coords[c].attrs.get("axis") == "Z"]
    assert not scalar or int(var.coords[scalar[0]]) == int(level), (var.name, level)
    return var


def same_meaning(a_path, b_path):
    a = normalised(xr.open_dataset(a_path, decode_times=False))
    b = xr.open_dataset(b_path)
    bad = []
    for name, var in a.data_vars.items():
        if "lat" not in var.dims:
            continue
        got = b[name[:4]]
        for t in range(a.sizes.get("time", 1)):
            for k, level in enumerate(a[var.dims[1]].values if var.ndim == 4 else [0]):
                want = var.isel(time=t) if "time" in var.dims else var
                if var.ndim == 4:
                    want = want.isel({var.dims[1]: k})
                have = at_level(got.isel(time=t), level)
                w = want.values.astype("float64")
                h = have.values
                if "lat" in a.coords:
                    assert np.allclose(a.lat, b.lat) and np.allclose(a.lon, b.lon), "the grids differ"
                if not np.array_equal(w, h, equal_nan=True):
                    bad.append(f"{name} step {t} level {level}")
    print("same" if not bad else "differ: " + ", ".join(bad))


def against_cdo(a_path, b_path):
    a = normalised(xr.open_dataset(a_path))
    b = normalised(xr.open_dataset(b_path, decode_times=False))
    bad = []
    for name in ("tas", "ta", "pr"):
        want = b[name]
        have = a[name]
        lev = want.dims[1] if want.ndim == 4 else None
        for t in range(want.sizes["time"]):
            for level in (want[lev].values if lev else [0]):
                w = want.isel(time=t)
                if lev:
                    w = w.sel({lev: level})
                h = at_level(have.isel(time=t), level).values
                # cdo subtracts float data in single precision, xminy in double.
                tolerance = 1e-6 if want.dtype == np.float32 else 0
                if not np.allclose(w.values.astype("float64"), h, rtol=tolerance, atol=tolerance, equal_nan=True) or \
                        not np.array_equal(np.isnan(w.values), np.isnan(h)):
                    bad.append(f"{name} step {t} level {level}")
    print("same" if not bad else "differ: " + ", ".join(bad))


def same_as_template(t_path, l_path):
    """L (rec2nc --like T of nc2rec of T) against T: the same variables with
    their types and attributes, coordinates and their attributes, dates and
    global attributes; every value in its place, rows and points in T's
    order."""
    t = xr.open_dataset(t_path)
    lk = xr.open_dataset(l_path)
    bad = []
    for name, var in t.data_vars.items():
        if name not in lk:
            bad.append(f"no variable {name}")
            continue
        got = lk[name]
        if got.dtype != var.dtype:
            bad.append(f"{name} is {got.dtype}, not {var.dtype}")
        for key, value in var.attrs.items():
            if got.attrs.get(key) != value:
                bad.append(f"{name}:{key}")
        if tuple(got.dims) != tuple(var.dims):
            bad.append(f"{name} has the dimensions {got.dims}, not {var.dims}")
            continue
        # Rows and points in the template's order, with its coordinates.
        want, have = var, got
        if not np.array_equal(want.values, have.values, equal_nan=want.dtype.kind in "fc"):
            bad.append(f"{name} values")
        for c in want.coords:
            if c not in have.coords:
                bad.append(f"{name} lost its coordinate {c}")
            elif not np.array_equal(want[c].values, have[c].values):
                bad.append(f"{name} coordinate {c}")
            for key, value in t[c].attrs.items() if c in t else []:
                if c in lk and lk[c].attrs.get(key) != value:
                    bad.append(f"{c}:{key}")
    # The coordinates' own types (int64 times stay int64, days in double
    # stay days in double).
    for c in t.coords:
        if c in lk.coords and lk[c].encoding.get("dtype") != t[c].encoding.get("dtype"):
            bad.append(f"{c} is {lk[c].encoding.get('dtype')}, not {t[c].encoding.get('dtype')}")
        if c in lk.coords and lk[c].encoding.get("units") != t[c].encoding.get("units"):
            bad.append(f"{c} in {lk[c].encoding.get('units')}, not {t[c].encoding.get('units')}")
    for key, value in t.attrs.items():
        if key != "history" and lk.attrs.get(key) != value:
            bad.append(f"global {key}")
    for key in lk.attrs:
        if key not in t.attrs and not key.startswith("xminy_") and key != "history":
            bad.append(f"global {key} added")
    # A line of history before the template's own, as cdo and NCO add one.
    history, earlier = lk.attrs.get("history", ""), t.attrs.get("history")
    if "rec2nc" not in history.split("\n")[0] or (earlier and not history.endswith("\n" + earlier)):
        bad.append("global history")
    print("same" if not bad else "differ: " + ", ".join(bad))


def same_values(a_path, b_path):
    """Every numeric variable of B in A, by name, with B's values (to float
    precision) and missing values."""
    a, b = xr.open_dataset(a_path), xr.open_dataset(b_path)
    bad = []
    for name, var in b.data_vars.items():
        if var.dtype.kind not in "fiu":
            continue
        if name not in a or a[name].shape != var.shape or \
                not np.allclose(a[name].values, var.values, rtol=1e-6, atol=1e-5, equal_nan=True):
            bad.append(name)
    print("same" if not bad else "differ: " + ", ".join(bad))


def unfolded(runs):
    """The rows (8 label words, 3 slot words) of a table's runs: each run is
    P R, P rows of 11 words, 11 steps; repetition k is the rows plus k
    steps."""
    runs, rows, at = [int(v) for v in np.atleast_1d(runs)], [], 0
    while at < len(runs):
        p, r = runs[at], runs[at + 1]
        base = [runs[at + 2 + 11 * i: at + 13 + 11 * i] for i in range(p)]
        step = runs[at + 2 + 11 * p: at + 13 + 11 * p]
        rows += [[b + k * d for b, d in zip(row, step)] for k in range(r) for row in base]
        at += 2 + 11 * (p + 1)
    return np.array(rows, dtype="i4").reshape(-1, 11)


def retable(path, what):
    """Crafted record tables, as a hostile or broken writer would leave them:
    runs that claim more than they hold, or (in the form of earlier
    versions, one record after another) labels and counts that lie."""
    with netCDF4.Dataset(path, "a") as f:
        runs = np.array(f.getncattr("xminy_record_table"), dtype="i4")
        if what == "runs_huge":  # one run of one record standing for 2^31 - 1
            f.setncattr("xminy_record_file", np.int32(2**31 - 1))
            f.setncattr("xminy_record_table", np.array([1, 2**31 - 1] + list(runs[2:13]) + [0] * 11, dtype="i4"))
            return
        if what == "runs_cut":  # its last run cut short
            f.setncattr("xminy_record_table", runs[:-5])
            return
        if what == "runs_overflow":  # a step that carries a word past 32 bits
            f.setncattr("xminy_record_table", np.array([1, 3] + list(runs[2:13]) + [2**31 - 1] * 11, dtype="i4"))
            f.setncattr("xminy_record_file", np.int32(3))
            return
        table = unfolded(runs)
        f.delncattr("xminy_record_table")
        f.setncattr("xminy_record_slot", table[:, 8:].reshape(-1))
        labels = table[:, :8].reshape(-1).copy()
        if what == "negative_ilg":
            labels[4] = -labels[4]
        elif what == "labl_on_field":
            labels[0] = int.from_bytes(b"LABL", "little")
        elif what == "long_count":
            f.setncattr("xminy_record_file", np.arange(4000, dtype="i4"))
        elif what == "sixteen_counts":
            f.setncattr("xminy_record_file", np.arange(16, dtype="i4"))
        elif what == "huge_count":
            f.setncattr("xminy_record_file", np.int32(2000000000))
        elif what == "no_text":
            f.delncattr("xminy_record_text")
        elif what == "zeros":
            labels[:] = 0
        f.setncattr("xminy_record_label", labels)


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    commands = {"make": make, "same-meaning": same_meaning, "same-as-template": same_as_template,
                "same-values": same_values, "against-cdo": against_cdo, "retable": retable}
    commands[sys.argv[1]](sys.argv[2], sys.argv[3])
