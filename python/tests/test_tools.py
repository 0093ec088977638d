"""Many files on a cluster of processes, to_rec, recplot and the lister,
each against the family's own tools."""

import os
import subprocess
import sys
import warnings

import numpy as np
import pytest
import xarray as xr

import xminy
from conftest import field, record_table, run, sample, text_field, tool


def month(step, seed):
    rng = np.random.default_rng(seed)
    out = b""
    for level in (850, 500):
        out += field("GRID", step, "TEMP", level, 250.0 + rng.standard_normal(16 * 8), 16, 8)
    return out


def test_open_mfdataset_on_a_cluster_of_processes_gives_xminys_differences(folder):
    distributed = pytest.importorskip("distributed")
    for k in range(4):
        (folder / f"run_{k}.rec").write_bytes(month(6 * k, k))
    (folder / "clim.rec").write_bytes(month(0, 99))
    for k in range(4):
        run(tool("xminy"), f"run_{k}.rec", "clim.rec", f"diff_{k}.rec", cwd=folder)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        runs = xr.open_mfdataset(str(folder / "run_*.rec"), engine="xminy", parallel=True, combine="by_coords")
        clim = xr.open_dataset(folder / "clim.rec", engine="xminy", chunks={})
        assert runs["TEMP"].chunks[0] == (1, 1, 1, 1), "one record a chunk"
        difference = (runs["TEMP"] - clim["TEMP"].isel(time=0)).compute()
        assert len(client.scheduler_info()["workers"]) == 2
    by_xminy = xr.open_mfdataset(str(folder / "diff_*.rec"), engine="xminy", combine="by_coords")["TEMP"].load()
    assert difference.dims == by_xminy.dims
    assert np.array_equal(difference.values.view(np.uint64), by_xminy.values.view(np.uint64))


@pytest.mark.parametrize("density", [0, 4])
def test_to_rec_gives_a_file_xminy_reads(folder, density):
    (folder / "s.rec").write_bytes(sample(0, nan=density == 0))
    ds = xr.open_dataset(folder / "s.rec", engine="xminy")
    with xr.set_options(keep_attrs=True):  # the attributes tie a variable to the record table
        ds["TEMP"] = ds["TEMP"] + 1.0
    listing = xminy.to_rec(ds, folder / "back.rec", density=density)
    assert listing.splitlines()[-2] == "0    12 RECORDS WRITTEN."
    labels, _ = record_table(xr.open_dataset(folder / "back.rec", engine="xminy"))
    text = labels[:, 0] == int.from_bytes(b"LABL", "little", signed=True)
    assert (labels[~text, 7] == density).all()

    lines = run(tool("xminy"), "back.rec", "s.rec", "diff.rec", cwd=folder).stdout.splitlines()
    first = f" GRID         0  TEMP       850       8       4       0       {density}"
    last = f" GRID         0  TEMP       850       8       4       0       {density}"
    assert lines == [f"0** {tool('xminy')}(back.rec,s.rec,diff.rec)",
                     first,
                     " GRID         0  TEMP       850       8       4       0       0",
                     "0    12 RECORDS PROCESSED.",
                     last,
                     "0--------  END  XMINY   ------------------------------------------------------------------------"
                     "       0"]
    diff = xr.open_dataset(folder / "diff.rec", engine="xminy")
    expected = ds["TEMP"] - xr.open_dataset(folder / "s.rec", engine="xminy")["TEMP"]
    tolerance = 0 if density == 0 else 0.01
    assert np.allclose(diff["TEMP"], expected, equal_nan=True, rtol=0, atol=tolerance)
    assert float(abs(diff["VORT"]).max()) <= tolerance


def test_an_anomaly_keeps_the_level_of_a_field_on_one_level(folder):
    # tas on level 2 beside ta on three: arithmetic drops the attributes and
    # the record table, never the scalar level coordinate, from which the
    # records get their level back.
    from conftest import field
    records = b""
    for step in (0, 6):
        records += field("GRID", step, "tas", 2, np.full(6, 1.0 + step), 3, 2)
        records += field("GRID", step, "ps", 0, np.full(6, 3.0 + step), 3, 2)
        for level in (1000, 850, 500):
            records += field("GRID", step, "ta", level, np.full(6, level + step, dtype=float), 3, 2)
    (folder / "s.rec").write_bytes(records)
    ds = xr.open_dataset(folder / "s.rec", engine="xminy")
    anomaly = ds - ds.mean("time")
    assert not anomaly.attrs and int(anomaly["tas_level"]) == 2
    listing = xminy.to_rec(anomaly, folder / "anomaly.rec")
    assert " GRID         0  tas          2       3       2       0       0" in listing.splitlines()
    assert " GRID         0  ps           0       3       2       0       0" in listing.splitlines()


def test_to_rec_refusals_leave_the_earlier_output(folder):
    (folder / "out.rec").write_bytes(b"earlier")
    ds = xr.Dataset({"T": (("lat", "lon"), np.full((2, 3), np.nan))})
    ds["T"][0, 0] = 1.0
    with pytest.raises(xminy.ConversionError, match="missing values"):
        xminy.to_rec(ds, folder / "out.rec", density=4)
    assert (folder / "out.rec").read_bytes() == b"earlier"
    assert sorted(os.listdir(folder)) == ["out.rec"], "nothing left behind"
    with pytest.raises(ValueError, match="density"):
        xminy.to_rec(ds, folder / "out.rec", density=33)
    os.chdir(folder)
    xminy.to_rec(ds, "out.rec")  # relative to the caller's folder
    assert run(tool("reclist"), "out.rec", cwd=folder).stdout.splitlines()[1] == \
        " GRID         0  T            0       3       2       0       0"


def test_to_rec_under_a_low_limit_of_open_files_leaves_nothing_behind(folder):
    tool("nc2rec")
    script = """
import resource, sys, numpy as np, xarray as xr, xminy
ds = xr.Dataset({"tas": (("time", "lat", "lon"), np.random.default_rng(1).random((20, 45, 90)))},
                coords={"time": ("time", np.arange(20.0), {"units": "days since 2000-01-01"}),
                        "lat": ("lat", np.linspace(-88, 88, 45), {"units": "degrees_north"}),
                        "lon": ("lon", np.arange(0, 360, 4.0), {"units": "degrees_east"})}).load()
resource.setrlimit(resource.RLIMIT_NOFILE, (int(sys.argv[1]), resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
try:
    xminy.to_rec(ds, "out.rec")
    print("written")
except xminy.ConversionError as e:
    print("refused:", e)
"""
    for limit in (8, 9, 10, 12):
        done = subprocess.run([sys.executable, "-c", script, str(limit)], cwd=folder, capture_output=True, text=True)
        assert done.returncode == 0 and "Traceback" not in done.stderr, (limit, done.stderr)
        assert done.stdout.startswith(("written", "refused: nc2rec could not be started")), (limit, done.stdout)
        assert [p.name for p in folder.iterdir() if p.name.startswith(".")] == [], limit


def test_recplot_with_like_takes_dates_and_levels_as_typed(folder):
    tool("rec2nc")
    time = np.array(["2002-06-15", "2002-07-15"], dtype="datetime64[ns]")
    plev = np.array([85000.0, 50000.0])
    ta = 250 + np.arange(2 * 2 * 3 * 4, dtype=float).reshape(2, 2, 3, 4)
    xr.Dataset({"ta": (("time", "plev", "lat", "lon"), ta, {"units": "K", "long_name": "air temperature"})},
               coords={"time": time, "plev": ("plev", plev, {"units": "Pa", "axis": "Z"}),
                       "lat": ("lat", [-45.0, 0.0, 45.0], {"units": "degrees_north"}),
                       "lon": ("lon", [0.0, 90.0, 180.0, 270.0], {"units": "degrees_east"})}).to_netcdf(folder / "m.nc")
    run(tool("nc2rec"), "m.nc", "m.rec", cwd=folder)
    from xminy.recplot import _like_field
    import argparse
    asked = argparse.Namespace(file=str(folder / "m.rec"), like=str(folder / "m.nc"), name="ta", time="2002-07",
                               level=850.0, step=None)
    values, lat, lon, title, units = _like_field(asked)
    assert title == "air temperature, 2002-07-15, 850 hPa (K)" and units == "K"
    assert np.array_equal(values, ta[1, 0]) and list(lat) == [-45.0, 0.0, 45.0]
    env = dict(os.environ, MPLBACKEND="Agg")
    drawn = subprocess.run([sys.executable, os.environ["XMINY_TEST_RECPLOT"], "m.rec", "--like", "m.nc", "--time",
                            "2002-07", "--level", "500", "-o", "ta.png"], capture_output=True, text=True, cwd=folder,
                           env=env)
    assert drawn.returncode == 0 and (folder / "ta.png").stat().st_size > 1000, drawn.stderr
    # A field on one level (CMIP's tas at a height of 2 m): its scalar level
    # in the title, another level refused rather than drawn as if asked.
    xr.Dataset({"tas": (("time", "lat", "lon"), ta[:, 0], {"units": "K", "long_name": "near-surface air temperature"})},
               coords={"time": time, "height": ((), 2.0, {"units": "m", "axis": "Z", "positive": "up"}),
                       "lat": ("lat", [-45.0, 0.0, 45.0], {"units": "degrees_north"}),
                       "lon": ("lon", [0.0, 90.0, 180.0, 270.0], {"units": "degrees_east"})}).to_netcdf(folder / "s.nc")
    run(tool("nc2rec"), "s.nc", "s.rec", cwd=folder)
    surface = argparse.Namespace(file=str(folder / "s.rec"), like=str(folder / "s.nc"), name="tas", time="2002-07",
                                 level=None, step=None)
    assert _like_field(surface)[3] == "near-surface air temperature, 2002-07-15, 2 m (K)"
    with pytest.raises(ValueError, match=r"tas has no level 850 \(it is on one level, its height 2 m\)"):
        _like_field(argparse.Namespace(**{**vars(surface), "level": 850.0}))
    no_dates = subprocess.run([sys.executable, os.environ["XMINY_TEST_RECPLOT"], "m.rec", "--time", "2002-07"],
                              capture_output=True, text=True, cwd=folder, env=env)
    assert no_dates.returncode == 2
    assert no_dates.stderr == "recplot: --time needs --like FILE.nc: a record file's steps hold no dates\n"


def test_the_lister_lists_as_reclist(folder):
    data = sample(0) + text_field("NOTE", "THE LAST RECORD")
    (folder / "s.rec").write_bytes(data)
    mine = subprocess.run([sys.executable, "-m", "xminy", "s.rec"], capture_output=True, text=True, cwd=folder)
    assert mine.returncode == 0, mine.stderr
    theirs = run(tool("reclist"), "s.rec", cwd=folder).stdout.splitlines()
    assert mine.stdout.splitlines() == theirs[1:-1], "the same lines between the echo and the end"
    # A file cut inside its last record: the whole fields listed, the cut
    # named, and a failure (as reclist).
    (folder / "cut.rec").write_bytes(data[:-3])
    cut = subprocess.run([sys.executable, "-m", "xminy", "cut.rec"], capture_output=True, text=True, cwd=folder)
    assert cut.returncode == 1
    assert cut.stdout.splitlines()[-1] == "0    12 RECORDS LISTED."
    assert "ends inside the record that begins at byte" in cut.stderr and "(the data record of field 13" in cut.stderr
    url = subprocess.run([sys.executable, "-m", "xminy", "http://127.0.0.1:9/s.rec"], capture_output=True, text=True)
    assert url.returncode == 1 and "is a URL, which python3 -m xminy does not list" in url.stderr
    theirs = subprocess.run([tool("reclist"), "cut.rec"], capture_output=True, text=True, cwd=folder)
    assert theirs.returncode == -6, "ended by the abort signal, as any failed run of the family"
    assert theirs.stdout.splitlines()[-1].endswith("-3") and "ENDS INSIDE THE RECORD" in theirs.stdout.splitlines()[-2]


def test_recplot_draws_the_field(folder):
    # Warm at the equator, warmer in the north, two waves round the globe.
    lat = np.linspace(-80, 80, 32)[:, None]
    lon = np.linspace(0, 360, 64, endpoint=False)[None, :]
    values = 250 + 40 * np.cos(np.radians(lat)) + lat / 8 + 5 * np.sin(np.radians(2 * lon))
    (folder / "t.rec").write_bytes(field("GRID", 6, "TEMP", 500, values.reshape(-1), 64, 32) + sample(0))
    out = folder / "temp.png"
    # As typed from the build tree: the script finds the package itself.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["MPLBACKEND"] = "Agg"
    done = subprocess.run([os.environ["XMINY_TEST_RECPLOT"], "t.rec", "--name", "TEMP", "--step", "6",
                           "--grid", "regular", "-o", str(out)], capture_output=True, text=True, cwd=folder, env=env)
    assert done.returncode == 0, done.stderr
    png = out.read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 10000
    import matplotlib.image
    pixels = matplotlib.image.imread(out)
    assert len(np.unique(pixels.reshape(-1, pixels.shape[-1]), axis=0)) > 50, "more than a blank frame"
    # An anomaly in a diverging map centred on zero; a field of one sign over its range.
    from xminy.recplot import _colours, _title
    assert _colours(np.array([[-1.0, 3.0], [np.nan, 0.5]])) == {"cmap": "RdBu_r", "vmin": -3.0, "vmax": 3.0}
    assert _colours(values) == {"cmap": "viridis"}
    assert _title(np.array([1145655879, 6, 1347241300, 500, 64, 32, 0, 0])) == \
        "TEMP, step 6, level 500  (GRID 64 x 32, density 0)"
    missing = subprocess.run([sys.executable, os.environ["XMINY_TEST_RECPLOT"], "t.rec", "--name", "WIND"],
                             capture_output=True, text=True, cwd=folder, env=env)
    assert missing.returncode == 1
    assert missing.stderr == "recplot: \"t.rec\" holds no field of reals with name WIND\n"
    # An image that cannot be written is said before anything is drawn.
    for output, words in (("x.jpgg", "recplot: the image \"x.jpgg\" cannot be written: its suffix \".jpgg\" names no "
                                     "image format ("),
                          ("nowhere/x.png", "recplot: the image \"nowhere/x.png\" cannot be written: the folder "
                                            "\"nowhere\" does not exist; nothing was drawn\n")):
        refused = subprocess.run([os.environ["XMINY_TEST_RECPLOT"], "t.rec", "-o", output], capture_output=True,
                                 text=True, cwd=folder, env=env)
        assert (refused.returncode, refused.stdout) == (1, "")
        assert refused.stderr.startswith(words), refused.stderr
    assert sorted(p.name for p in folder.iterdir()) == ["t.rec", "temp.png"]


def test_to_rec_from_threads_at_once(folder):
    import threading
    (folder / "s.rec").write_bytes(sample(0))
    ds = xr.open_dataset(folder / "s.rec", engine="xminy")
    failures = []

    def write(name):
        try:
            xminy.to_rec(ds, folder / name, density=None)
        except Exception as e:  # noqa: BLE001 (reported below)
            failures.append(e)
    # Four outputs at once, and two calls on one output: the second, where
    # they meet, is refused in words as a second run of a tool is.
    names = ["a.rec", "b.rec", "c.rec", "d.rec", "same.rec", "same.rec"]
    threads = [threading.Thread(target=write, args=(name,)) for name in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(isinstance(e, xminy.ConversionError) and "is being written by another run" in str(e) for e in failures), \
        failures
    assert len(failures) <= 1
    for name in set(names):
        assert (folder / name).read_bytes() == (folder / "s.rec").read_bytes(), "whole, and the file it came from"
    assert sorted(os.listdir(folder)) == sorted({"s.rec"} | set(names))


# The output as the tools treat theirs: a symbolic link stays a link (its
# target written), the earlier file's mode is kept, a FIFO is written as it
# goes, and an output another run holds is refused before any work.
def test_to_rec_writes_where_the_name_leads(folder):
    import stat
    import threading
    ds = xr.Dataset({"T": (("lat", "lon"), np.arange(6.0).reshape(2, 3))},
                    coords={"lat": [-45.0, 45.0], "lon": [0.0, 120.0, 240.0]})
    (folder / "data").mkdir()
    target = folder / "data" / "run.rec"
    target.write_bytes(b"earlier")
    target.chmod(0o600)
    (folder / "link.rec").symlink_to(target)
    xminy.to_rec(ds, folder / "link.rec")
    assert (folder / "link.rec").is_symlink()
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    written = target.read_bytes()
    assert run(tool("reclist"), str(target)).stdout.splitlines()[1] == \
        " GRID         0  T            0       3       2  " + run(tool("reclist"), str(target)).stdout.splitlines()[1][-14:]
    assert sorted(os.listdir(folder / "data")) == ["run.rec"], "nothing left beside it"

    fifo = folder / "out.fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()), daemon=True)
    reader.start()
    xminy.to_rec(ds, fifo)
    reader.join(timeout=60)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode) and got == [written]

    holder = subprocess.Popen([sys.executable, "-c", (
        "import fcntl, os, struct, sys, time; fd = os.open(sys.argv[1], os.O_WRONLY); "
        "fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, 0, 0, 0)); "
        "print('held', flush=True); time.sleep(60)"), str(target)], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        with pytest.raises(xminy.ConversionError, match="is being written by another run"):
            xminy.to_rec(ds, folder / "link.rec")
    finally:
        holder.kill()
        holder.wait()
    assert target.read_bytes() == written


def test_to_rec_says_what_nc2rec_leaves_out(folder):
    (folder / "out.rec").write_bytes(b"earlier")
    ds = xr.Dataset({"T": (("lat", "lon"), np.arange(6.0).reshape(2, 3)), "counts": (("bin",), np.arange(4.0))},
                    coords={"lat": [-45.0, 45.0], "lon": [0.0, 120.0, 240.0]})
    with pytest.raises(xminy.ConversionError) as refused:
        xminy.to_rec(ds, folder / "out.rec", strict=True)
    said = str(refused.value)
    assert "left out of the dataset: counts" in said and "strict=True" in said, said
    assert ".to_rec." not in said and "dataset.nc" not in said, "no scratch path in the words"
    assert (folder / "out.rec").read_bytes() == b"earlier"
    assert sorted(os.listdir(folder)) == ["out.rec"], "nothing left behind"
    with pytest.warns(xminy.ConversionWarning, match="left out of the dataset: counts") as caught:
        xminy.to_rec(ds, folder / "out.rec")
    assert all(".to_rec." not in str(w.message) for w in caught)
    assert run(tool("reclist"), "out.rec", cwd=folder).stdout.splitlines()[-2] == "0     1 RECORDS LISTED."
    # A selection of a file the engine opened: mapped by its variables, and
    # the record table it no longer agrees with is no news.
    (folder / "s.rec").write_bytes(b"".join(field("GRID", step, "TEMP", level, np.arange(6.0) + step, 3, 2)
                                            for step in (0, 6) for level in (850, 500)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        xminy.to_rec(xr.open_dataset(folder / "s.rec", engine="xminy").isel(time=[1]), folder / "second.rec")
    assert (folder / "second.rec").read_bytes() == (folder / "s.rec").read_bytes()[-2 * (72 + 56):]


def _to_rec_mid_run(folder, **popen):
    """A Python program writing a long dataset with to_rec in `folder`,
    once nc2rec has begun its output (its temporary is there); earlier
    bytes in out.rec."""
    import time
    (folder / "out.rec").write_bytes(b"earlier")
    script = (
        "import numpy as np, xarray as xr, xminy\n"
        "ds = xr.Dataset({'T': (('time', 'lat', 'lon'), np.ones((200000, 2, 4)))},\n"
        "                coords={'time': np.arange(200000.0), 'lat': [-45.0, 45.0], 'lon': [0.0, 90.0, 180.0, 270.0]})\n"
        "xminy.to_rec(ds, 'out.rec')\n")
    child = subprocess.Popen([sys.executable, "-c", script], cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, **popen)
    deadline = time.monotonic() + 60
    while not _nc2rec_temporaries(folder) and child.poll() is None:
        assert time.monotonic() < deadline, "nc2rec never began"
        time.sleep(0.005)
    return child


def _nc2rec_temporaries(folder):
    import glob
    return glob.glob(str(folder / ".to_rec.*" / ".out.rec.*"))


# Ctrl-C in a terminal reaches the whole group: the Python program and the
# nc2rec it runs. The earlier output keeps its bytes; neither the scratch
# folder nor nc2rec's temporary is left behind.
def test_to_rec_interrupted_leaves_nothing_behind(folder):
    import signal
    child = _to_rec_mid_run(folder, start_new_session=True)
    os.killpg(child.pid, signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode != 0, "interrupted"
    assert "KeyboardInterrupt" in err, err
    assert (folder / "out.rec").read_bytes() == b"earlier"
    assert sorted(os.listdir(folder)) == ["out.rec"], "nothing left behind"


# The caller killed outright (SIGKILL, an out-of-memory killer): nc2rec ends
# with it instead of putting an output in place that nobody waits for, and
# the scratch folder left behind goes with the next call in that folder.
def test_to_rec_killed_leaves_the_earlier_output(folder):
    import signal
    import time
    child = _to_rec_mid_run(folder)
    os.kill(child.pid, signal.SIGKILL)
    child.communicate(timeout=60)
    deadline = time.monotonic() + 30
    while _nc2rec_temporaries(folder):
        assert time.monotonic() < deadline, "nc2rec carried on without its caller"
        time.sleep(0.05)
    time.sleep(0.5)
    assert (folder / "out.rec").read_bytes() == b"earlier"
    ds = xr.Dataset({"T": (("lat", "lon"), np.arange(6.0).reshape(2, 3))},
                    coords={"lat": [-45.0, 45.0], "lon": [0.0, 120.0, 240.0]})
    xminy.to_rec(ds, folder / "other.rec")
    assert sorted(os.listdir(folder)) == ["other.rec", "out.rec"], "the stale scratch folder is gone"


# Under a file size limit (ulimit -f) a dataset larger than the limit is
# refused in words before the netCDF library meets the limit, and the
# caller's interpreter goes on and ends normally.
def test_to_rec_under_a_file_size_limit_says_so_and_the_caller_goes_on(folder):
    import resource
    (folder / "out.rec").write_bytes(b"earlier")
    script = (
        "import numpy as np, xarray as xr, xminy\n"
        "ds = xr.Dataset({'T': (('time', 'lat', 'lon'), np.ones((50, 30, 60)))},\n"
        "                coords={'time': np.arange(50), 'lat': np.linspace(-87, 87, 30), 'lon': np.arange(60) * 6.0})\n"
        "try:\n"
        "    xminy.to_rec(ds, 'out.rec')\n"
        "except xminy.ConversionError as e:\n"
        "    print(e)\n")
    done = subprocess.run([sys.executable, "-c", script], cwd=folder, capture_output=True, text=True,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000)))
    assert done.returncode == 0, done.stderr
    assert "larger than the file size limit of this process (100000 bytes, ulimit -f)" in done.stdout, done.stdout
    assert (folder / "out.rec").read_bytes() == b"earlier"
    assert sorted(os.listdir(folder)) == ["out.rec"]
