"""Anomalies against a monthly, daily or seasonal climatology, in every CF
calendar and from any start month: nc2rec --ymon/--yday/--yseas lays the
climatology out on the series' dates, xminy pairs one to one, and the
answer is cdo's ymonsub/ydaysub/yseassub on the netCDF originals."""

import datetime
import shutil
import subprocess

import numpy as np
import pytest

from conftest import run, tool

netCDF4 = pytest.importorskip("netCDF4")
cftime = pytest.importorskip("cftime")

CDO = shutil.which("cdo")
# The calendars cdo 2.1 reads; "julian" it takes for "standard".
CDO_CALENDARS = {"standard", "gregorian", "proleptic_gregorian", "noleap", "365_day", "all_leap", "366_day", "360_day"}
UNITS = "days since 1990-01-01 00:00:00"


def key_of(d, kind):
    return {"mon": d.month, "day": 100 * d.month + d.day, "seas": (d.month % 12) // 3}[kind]


def dates(calendar, start, kind):
    """Daily noons for 800 days, or the 15th of 40 months, from `start`."""
    year, month = start
    if kind == "day":
        first = cftime.datetime(year, month, 1, 12, calendar=calendar)
        return [first + datetime.timedelta(days=k) for k in range(800)]
    out = []
    for k in range(40):
        y, m = year + (month - 1 + k) // 12, (month - 1 + k) % 12 + 1
        out.append(cftime.datetime(y, m, 15, calendar=calendar))
    return out


def write(path, times, calendar, values):
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.createDimension("time", None)
        nc.createDimension("lat", 2)
        nc.createDimension("lon", 4)
        t = nc.createVariable("time", "f8", ("time",))
        t.units, t.calendar, t.standard_name, t.axis = UNITS, calendar, "time", "T"
        t[:] = cftime.date2num(times, UNITS, calendar=calendar)
        lat = nc.createVariable("lat", "f8", ("lat",))
        lat.units, lat[:] = "degrees_north", [-45.0, 45.0]
        lon = nc.createVariable("lon", "f8", ("lon",))
        lon.units, lon[:] = "degrees_east", [0.0, 90.0, 180.0, 270.0]
        v = nc.createVariable("tas", "f8", ("time", "lat", "lon"))
        v.units, v[:] = "K", values


def read(path):
    """The dates (None for a time that names none) and the values."""
    with netCDF4.Dataset(path) as nc:
        t = nc["time"]
        when = []
        for v in t[:]:
            try:
                d = cftime.num2date(v, t.units, calendar=getattr(t, "calendar", "standard"))
                when.append(d if -100000 < d.year < 100000 else None)  # cdo's stamps of no date
            except (OverflowError, ValueError):
                when.append(None)
        return when, np.asarray(nc["tas"][:], dtype="f8")


def climatology(folder, calendar, kind, times, values):
    """cdo's y*mean where cdo reads the calendar; otherwise the same file
    made here: one field per key, in the keys' order, stamped with the key's
    last date."""
    if CDO and calendar in CDO_CALENDARS:
        run(CDO, "-s", f"y{kind}mean", "series.nc", "clim.nc", cwd=folder)
        return
    keys = sorted({key_of(d, kind) for d in times})
    last = {key_of(d, kind): d for d in times}
    means = [values[[key_of(d, kind) == k for d in times]].mean(axis=0) for k in keys]
    write(folder / "clim.nc", [last[k] for k in keys], calendar, np.array(means))


# Each calendar with each kind; the start month turns with them (January,
# March, October), and the cases the field meets most: a Gregorian series
# from a leap year, a 360_day one from March, seasons from MAM.
CALENDARS = ["standard", "gregorian", "proleptic_gregorian", "noleap", "365_day", "all_leap", "366_day", "360_day",
             "julian"]
STARTS = [(2000, 1), (2000, 3), (2001, 10)]
CASES = [(c, STARTS[(i + j) % 3], k) for i, c in enumerate(CALENDARS) for j, k in enumerate(["mon", "day", "seas"])]
CASES += [("standard", (2000, 1), "day"), ("360_day", (2000, 3), "day"), ("proleptic_gregorian", (2000, 3), "seas"),
          ("noleap", (2000, 3), "seas")]


@pytest.mark.parametrize("calendar,start,kind", CASES, ids=[f"{c}-{s[0]}-{s[1]:02d}-{k}" for c, s, k in CASES])
def test_the_route_gives_cdos_answer(tmp_path, calendar, start, kind):
    times = dates(calendar, start, kind)
    values = np.random.default_rng(len(times) + start[1]).normal(280.0, 10.0, (len(times), 2, 4))
    write(tmp_path / "series.nc", times, calendar, values)
    climatology(tmp_path, calendar, kind, times, values)

    run(tool("nc2rec"), "series.nc", "series.rec", cwd=tmp_path)
    run(tool("nc2rec"), f"--y{kind}", "series.nc", "clim.nc", "clim_on_series.rec", cwd=tmp_path)
    run(tool("xminy"), "series.rec", "clim_on_series.rec", "anomalies.rec", cwd=tmp_path)
    run(tool("rec2nc"), "--like", "series.nc", "anomalies.rec", "anomalies.nc", cwd=tmp_path)

    got_times, got = read(tmp_path / "anomalies.nc")
    assert got_times == times
    # Each step less the climatology's field of its key, as stored.
    clim_times, clim = read(tmp_path / "clim.nc")
    clim_keys = [key_of(d, kind) if d else None for d in clim_times]
    broken = kind == "seas" and (None in clim_keys or len(set(clim_keys)) < 4)
    if broken:
        clim_keys = [0, 1, 2, 3]  # cdo 2.1's yseasmean stamps some seasons with no date of them
    want = np.array([values[i] - clim[clim_keys.index(key_of(d, kind))] for i, d in enumerate(times)])
    assert np.array_equal(got, want)
    if CDO and calendar in CDO_CALENDARS:
        # Converted on its own, cdo's climatology is named as one, with the way.
        plain = run(tool("nc2rec"), "clim.nc", "clim.rec", cwd=tmp_path)
        assert f"is a climatology of cdo y{kind}mean" in plain.stderr
        assert f"nc2rec --y{kind} SERIES.nc clim.nc OUT.rec" in plain.stderr
        done = subprocess.run([CDO, "-s", f"y{kind}sub", "series.nc", "clim.nc", "ref.nc"], cwd=tmp_path,
                              capture_output=True, text=True)
        # Where cdo 2.1's yseasmean stamped no dates, its own yseassub refuses
        # the file or, where the stamps happen to name other seasons, pairs
        # by them: its answer is compared only where the dates are sound.
        if done.returncode == 0 and not broken:
            assert np.array_equal(read(tmp_path / "ref.nc")[1], got)


def test_a_climatology_that_cannot_serve_the_series_is_refused_in_words(tmp_path):
    # A daily climatology of years without Feb 29 against a series with one.
    climatology_times = dates("standard", (2001, 1), "day")[:365]
    write(tmp_path / "clim.nc", climatology_times, "standard", np.zeros((365, 2, 4)))
    leap = dates("standard", (2000, 1), "day")
    write(tmp_path / "series.nc", leap, "standard", np.zeros((len(leap), 2, 4)))
    (tmp_path / "out.rec").write_bytes(b"earlier")
    cases = [
        (["--yday", "series.nc", "clim.nc"], "holds no field for Feb 29, which step 59 of the series \"series.nc\" "
                                             "(2000-02-29) needs"),
        (["--ymon", "series.nc", "clim.nc"], "holds January twice (2001-01-01 and 2001-01-02"),
        (["--ymon", "nosuch.nc", "clim.nc"], "the series \"nosuch.nc\" cannot be read as netCDF"),
    ]
    for args, words in cases:
        done = subprocess.run([tool("nc2rec"), *args, "out.rec"], cwd=tmp_path, capture_output=True, text=True)
        assert done.returncode == -6, (args, done.stderr)
        assert words in done.stderr, (args, done.stderr)
        assert done.stderr.rstrip().endswith("nothing was written; ended with NC2REC -2") or \
            "nothing was written; ended with NC2REC -1" in done.stderr, done.stderr
        assert (tmp_path / "out.rec").read_bytes() == b"earlier"
