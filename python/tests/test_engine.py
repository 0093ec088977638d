"""The engine against rec2nc's output read by xarray, and against the
library's reader, at densities 0, 1 and a packed one."""

import os
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest
import xarray as xr

import xminy
from conftest import field, record_table, run, sample, tool


def bits(a):
    return np.ascontiguousarray(np.asarray(a, dtype=np.float64)).view(np.uint64)


def same(a, b):
    """Two values arrays alike bit for bit, or two coordinates equal."""
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype.kind == "f" or b.dtype.kind == "f":
        return a.shape == b.shape and np.array_equal(bits(a), bits(b))
    return a.shape == b.shape and np.array_equal(a, b)


def attrs_equal(a, b):
    if a.keys() != b.keys():
        return False
    return all(np.array_equal(np.asarray(a[k]), np.asarray(b[k])) for k in a)


def assert_like(engine, netcdf):
    """The engine's dataset is xarray's of rec2nc's netCDF: the same names,
    dimensions, coordinates, values and attributes, but for rec2nc's
    history line."""
    assert dict(engine.sizes) == dict(netcdf.sizes)
    assert set(engine.variables) == set(netcdf.variables)
    for name, var in netcdf.variables.items():
        mine = engine[name].variable
        assert mine.dims == var.dims, name
        assert mine.dtype == var.dtype, name
        assert same(mine.values, var.values), name
        assert attrs_equal(mine.attrs, var.attrs), (name, mine.attrs, var.attrs)
    assert set(engine.coords) == set(netcdf.coords)
    # rec2nc's history line is of its run, which the engine's dataset has not had.
    assert netcdf.attrs["history"].split(": ", 1)[1].startswith(("rec2nc ", "/"))
    assert attrs_equal(engine.attrs, {k: v for k, v in netcdf.attrs.items() if k != "history"})


def packed(folder, density):
    """The sample at a packed density, written by nc2rec from rec2nc's
    output (a packed field keeps no missing value)."""
    base = folder / "base.rec"
    base.write_bytes(sample(0, nan=False))
    run(tool("rec2nc"), base, folder / "base.nc")
    out = folder / f"d{density}.rec"
    run(tool("nc2rec"), "--density", density, folder / "base.nc", out)
    return out


def sample_file(folder, density):
    if density in (0, 1):
        path = folder / f"d{density}.rec"
        path.write_bytes(sample(density))
        return path
    return packed(folder, density)


@pytest.mark.parametrize("density", [0, 1, 4])
@pytest.mark.parametrize("options", [
    {},
    {"grid": "gaussian", "time_units": "hours since 1979-01-01", "calendar": "noleap"},
    {"grid": "regular", "time_units": "days since 2000-01-01 00:00:00"},
])
def test_as_rec2nc_output_read_by_xarray(folder, density, options):
    path = sample_file(folder, density)
    flags = []
    for key, flag in (("grid", "--grid"), ("time_units", "--time-units"), ("calendar", "--calendar")):
        if key in options:
            flags += [flag, options[key]]
    # The same path as given to the engine: the title names it.
    run(tool("rec2nc"), *flags, path.name, "out.nc", cwd=folder)
    os.chdir(folder)
    for mask in (True, False):
        with xr.open_dataset("out.nc", mask_and_scale=mask) as netcdf, \
             xr.open_dataset(path.name, engine="xminy", mask_and_scale=mask, **options) as engine:
            assert_like(engine, netcdf)
            # The encoding xarray's netCDF engine gives: time unlimited, and
            # each variable's source and shape there.
            assert engine.encoding["unlimited_dims"] == netcdf.encoding["unlimited_dims"] == {"time"}
            for name, var in netcdf.data_vars.items():
                if "time" in var.dims:
                    assert engine[name].encoding["original_shape"] == var.encoding["original_shape"], name
                    assert engine[name].encoding["source"] == path.name


# Every file of the bridge's corpus that nc2rec takes, as made by the
# field's tools: its records opened by the engine are its records written by
# rec2nc and opened by xarray.
corpus = Path(__file__).resolve().parents[2] / "tests" / "bridge_corpus.py"
corpus_kinds = ["model", "series_july", "daily", "double_missing", "mid_month", "big_time", "absolute",
                "absolute_daily", "staggered", "cyclic", "hours", "names", "reanalysis", "download",
                "cmip_falling", "cmip", "mask", "sigma", "own_names", "unsigned"]


@pytest.mark.parametrize("kind", corpus_kinds)
def test_the_engine_is_rec2nc_on_every_file_of_the_corpus(folder, kind):
    run(sys.executable, corpus, "make", kind, folder / "in.nc")
    run(tool("nc2rec"), "--invariant", "in.nc", "in.rec", cwd=folder)
    run(tool("rec2nc"), "in.rec", "out.nc", cwd=folder)
    os.chdir(folder)
    for mask in (True, False):
        with xr.open_dataset("out.nc", mask_and_scale=mask) as netcdf, \
             xr.open_dataset("in.rec", engine="xminy", mask_and_scale=mask) as engine:
            assert_like(engine, netcdf)


@pytest.mark.parametrize("density", [0, 1, 4])
def test_every_record_where_the_reader_puts_it(folder, density):
    path = sample_file(folder, density)
    reader = xminy.Reader(str(path))
    ds = xr.open_dataset(path, engine="xminy", mask_and_scale=False)
    _, slots = record_table(ds)
    names = {int(v.attrs["xminy_group"]): v for v in ds.data_vars.values()}
    checked = 0
    for i, (group, place, level) in enumerate(slots):
        if group < 0:
            continue
        var = names[group]
        # A list and a field on one level (its level a scalar) by their place alone.
        got = var[place] if var.attrs.get("xminy_layout") == "list" or "lev" not in var.dims else var[place, level]
        want = reader.read(i)
        want[np.isnan(want)] = xminy._records.fill_value
        assert same(got.values.reshape(-1), want), i
        checked += 1
    assert checked == 11


def test_text_and_labels_are_kept(folder):
    path = folder / "s.rec"
    path.write_bytes(sample(0))
    ds = xr.open_dataset(path, engine="xminy")
    assert ds.attrs["xminy_record_text"].rstrip() == "SAMPLE FILE FOR THE PACKAGE"
    # Bytes that are no text read as xarray reads them from rec2nc's netCDF.
    from conftest import frame, label
    (folder / "t.rec").write_bytes(label("LABL", 0, "INFO", 1, 10, 1) + frame(b"caf\xe9 \x00x".ljust(80)))
    run(tool("rec2nc"), folder / "t.rec", folder / "t.nc")
    assert xr.open_dataset(folder / "t.rec", engine="xminy").attrs["xminy_record_text"] == \
        xr.open_dataset(folder / "t.nc").attrs["xminy_record_text"]
    labels, _ = record_table(ds)
    assert labels.shape == (12, 8) and labels[0, 1] == 0 and labels[0, 3] == 850
    assert np.isnan(ds["TEMP"].sel(time=12, lev=850)).all(), "a place without a record is missing"
    assert np.isnan(ds["TEMP"].sel(time=6, lev=500)).sum() == 1, "a NaN is missing"


def test_lazy_many_records_a_chunk_and_no_data_read_at_open(folder, monkeypatch):
    # 400 fields of 96 x 48: 15 MB of data behind 29 kB of labels.
    rng = np.random.default_rng(1)
    from conftest import field
    with open(folder / "big.rec", "wb") as f:
        for step in range(100):
            for level in (1000, 850, 500, 250):
                f.write(field("GRID", step, "TEMP", level, rng.standard_normal(96 * 48), 96, 48))
    size = os.path.getsize(folder / "big.rec")

    def bytes_read():
        with open("/proc/self/io") as io:
            return int(next(line for line in io if line.startswith("rchar")).split()[1])

    import dask.array  # noqa: F401  (its modules are read once, before counting)
    # Chunks of about 1 MB here: 36864 bytes a record, 28 records a chunk,
    # whole time steps of 4 levels: 7 steps.
    monkeypatch.setattr(xminy._engine, "_chunk_bytes", 2**20)
    xr.open_dataset(folder / "big.rec", engine="xminy", chunks={})
    before = bytes_read()
    ds = xr.open_dataset(folder / "big.rec", engine="xminy", chunks={})
    opened = bytes_read() - before
    assert opened < size / 100, f"opening read {opened} of {size} bytes"
    assert ds["TEMP"].chunks == ((7,) * 14 + (2,), (4,), (48,), (96,))
    one = ds["TEMP"].sel(time=42, lev=500).values  # levels fall as in the file: 500 is its third
    assert bytes_read() - before < size / 50
    assert same(one, xminy.Reader(str(folder / "big.rec")).read(42 * 4 + 2).reshape(48, 96))


def test_refusals_in_words(folder):
    (folder / "a.rec").write_bytes(sample(0))
    with pytest.raises(ValueError, match="CF time units"):
        xr.open_dataset(folder / "a.rec", engine="xminy", time_units="fortnights")
    with pytest.raises(ValueError, match="calendar says how to count"):
        xr.open_dataset(folder / "a.rec", engine="xminy", calendar="noleap")
    with pytest.raises(FileNotFoundError):
        xr.open_dataset(folder / "absent.rec", engine="xminy")
    # A file cut inside a record is refused, naming where that record
    # begins: never read as a file one field shorter.
    whole = sample(0)
    (folder / "cut.rec").write_bytes(whole[: len(whole) - 10])
    with pytest.raises(xminy.RecordError, match=r"cut\.rec: it ends inside the record that begins at byte \d+ "
                                                r"\(the data record of field 12 .*cut short"):
        xr.open_dataset(folder / "cut.rec", engine="xminy")
    # One that ends just after a label (between records) is read to there,
    # with a warning for the field that has no data.
    label_only = whole + whole[:72]
    (folder / "label.rec").write_bytes(label_only)
    with pytest.warns(RuntimeWarning, match="its last label, field 13 .* has no data record after it"):
        ds = xr.open_dataset(folder / "label.rec", engine="xminy")
    assert ds.attrs["xminy_record_file"] == 12
    # Something that is no record file.
    (folder / "x.rec").write_bytes(b"CDF\x01" + bytes(60))
    with pytest.raises(ValueError, match="holds no record: it looks like a netCDF file"):
        xr.open_dataset(folder / "x.rec", engine="xminy")
    # A label no record can have, after the first field.
    from conftest import field
    (folder / "bad.rec").write_bytes(field("GRID", 0, "T", 1, [1.0], 1, 1)
                                     + field("GRID", 0, "T", 1, [1.0], 1, 1, npack=40))
    with pytest.raises(ValueError, match=r"cannot be read as a record file: field 2 \(byte 88\) has the density 40"):
        xr.open_dataset(folder / "bad.rec", engine="xminy")
    # A stream cannot be read in any order.
    os.mkfifo(folder / "pipe.rec")
    with pytest.raises(OSError, match="save the stream to a file first"):
        xr.open_dataset(folder / "pipe.rec", engine="xminy")

def test_read_rows_writes_into_the_array_it_is_given_or_refuses_it(folder):
    path = sample_file(folder, 4)
    reader = xminy.Reader(str(path))
    width = reader.read(0).size
    rows = np.array([0, -1], dtype=np.int64)
    out = np.zeros((2, width))
    reader.read_rows(rows, out)
    assert same(out[0], reader.read(0)) and np.isnan(out[1]).all()
    # An array the values could only reach through a copy is refused in
    # words, never left as it was.
    wider = np.zeros((2, 2 * width))
    for bad, error, words in [(np.zeros((2, width), dtype=np.float32), TypeError, "float64"),
                              (wider[:, ::2], ValueError, "C-contiguous"),
                              (np.zeros(2 * width), ValueError, "2-D")]:
        with pytest.raises(error, match=words):
            reader.read_rows(rows, bad)
        assert not bad.any()
    frozen = np.zeros((2, width))
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        reader.read_rows(rows, frozen)
    with pytest.raises(TypeError):
        reader.read_rows(rows, [[0.0] * width] * 2)


def test_a_file_rewritten_in_place_is_refused_and_close_releases_it(folder):
    path = folder / "a.rec"
    path.write_bytes(sample(0))

    def descriptors():
        return sum(1 for fd in os.listdir("/proc/self/fd") if os.path.realpath(f"/proc/self/fd/{fd}") == str(path))

    # Rewritten in place while open (the same inode, new bytes): every read
    # checks the open file against what was indexed.
    ds = xr.open_dataset(path, engine="xminy")
    with open(path, "r+b") as f:
        f.write(sample(1))
    with pytest.raises(OSError, match="changed since it was opened"):
        ds["TEMP"].values
    ds.close()
    assert descriptors() == 0
    # Closing releases the file, alone or through a with block of many.
    path.write_bytes(sample(0))
    with xr.open_mfdataset([path], engine="xminy", combine="by_coords") as many:
        assert descriptors() == 1
        many["TEMP"].load()
    assert descriptors() == 0
    ds = xr.open_dataset(path, engine="xminy")
    ds["TEMP"].load()
    ds.close()
    assert descriptors() == 0


def test_names_that_are_no_utf8_and_what_the_engine_opens(folder, capfd):
    from conftest import field
    path = folder / "latin.dat"
    path.write_bytes(field("GRID", 0, b"T\xe9MP", 1, [1.0, 2.0], 2, 1))
    engine = xminy.RecordBackendEntrypoint()
    assert engine.guess_can_open(str(path)), "a record file is known by its first label"
    assert not engine.guess_can_open(__file__)
    ds = xr.open_dataset(os.fsencode(path), engine="xminy")
    (var,) = ds.data_vars.values()
    assert var.attrs["xminy_name"] == "T\ufffdMP"
    assert var.values.reshape(-1).tolist() == [1.0, 2.0]
    with pytest.raises(TypeError, match="by its path"):
        with open(path, "rb") as f:
            xr.open_dataset(f, engine="xminy")
    from xminy.__main__ import main
    assert main([str(path)]) == 0
    assert "1 RECORDS LISTED" in capfd.readouterr().out
    (folder / "x.nc").write_bytes(b"CDF\x01" + bytes(60))
    assert main([str(folder / "x.nc")]) == 1
    assert "looks like a netCDF file" in capfd.readouterr().err
    assert xminy.__version__


def test_many_files_hold_few_descriptors(folder):
    from conftest import field
    for k in range(300):
        (folder / f"m{k:03}.rec").write_bytes(field("GRID", k, "TEMP", 1, [float(k)] * 6, 3, 2))
    before = len(os.listdir("/proc/self/fd"))
    ds = xr.open_mfdataset(str(folder / "m*.rec"), engine="xminy", combine="by_coords")
    assert ds["TEMP"].values[:, 0, 0].tolist() == [float(k) for k in range(300)]
    held = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            held.append(os.readlink(f"/proc/self/fd/{fd}"))
        except OSError:
            pass
    assert len(held) - before <= 130, sorted(held)[:3] + sorted(held)[-3:]


# Under a low limit on open files (ulimit -n 64), a hundred files opened at
# once: the oldest readers are let go and opened again when asked for,
# instead of the open failing with "Too many open files".
def test_many_files_under_a_low_limit_on_open_files(folder):
    import subprocess
    import sys
    for k in range(100):
        (folder / f"m_{k:03d}.rec").write_bytes(field("GRID", k, "TEMP", 500, [float(k)] * 8, 4, 2))
    script = (
        "import resource, xarray as xr\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))\n"
        "ds = xr.open_mfdataset('m_*.rec', engine='xminy', combine='by_coords')\n"
        "print(float(ds['TEMP'].sum()))\n")
    done = subprocess.run([sys.executable, "-c", script], cwd=folder, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    assert float(done.stdout) == 8 * sum(range(100))


# close() while other threads read: a read under way finishes with the right
# values (the file is let go when it is done), a read that begins after it
# is refused in words; never freed memory (the sanitizer build checks).
# xarray's file cache closes readers exactly so: with room for one file,
# two datasets read from threads give every value right.
def test_close_during_reads_and_a_file_cache_of_one(folder):
    import concurrent.futures
    import shutil
    path = sample_file(folder, 4)
    reader = xminy.Reader(str(path))
    want = [reader.read(i) for i in range(len(reader))]
    widths = {w.size for w in want}
    rows = np.array([i for i in range(len(reader)) if want[i].size == max(widths)], dtype=np.int64)

    def read_until_closed():
        done = 0
        while True:
            out = np.empty((rows.size, max(widths)))
            try:
                reader.read_rows(rows, out)
            except xminy.RecordError as e:
                assert "was closed" in str(e)
                return done
            for k, i in enumerate(rows):
                assert same(out[k], want[i])
            done += 1

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        running = [pool.submit(read_until_closed) for _ in range(4)]
        import time
        time.sleep(0.2)
        reader.close()
        assert all(r.result(timeout=60) >= 0 for r in running)

    shutil.copy(path, folder / "other.rec")
    alone = [xr.open_dataset(p, engine="xminy").load() for p in (path, folder / "other.rec")]
    # Six threads on two files through a cache of one close each other's
    # readers all the time: every read is right all the same.
    with xr.set_options(file_cache_maxsize=1):
        both = [xr.open_dataset(p, engine="xminy", chunks={}) for p in (path, folder / "other.rec")]
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            for _ in range(30):
                got = list(pool.map(lambda ds: ds.load(scheduler="threads"), [ds.copy(deep=False) for ds in both * 3]))
                for g, a in zip(got, alone * 3):
                    for name in a.data_vars:
                        assert same(g[name].values, a[name].values), name


# A field of one point and many rows with grid="gaussian": refused in
# words at once (the latitudes' cost is the square of the rows).
def test_a_tall_field_is_no_gaussian_grid(folder):
    (folder / "tall.rec").write_bytes(field("GRID", 0, "T", 1, [1.0] * 65341, 1, 65341))
    with pytest.raises(ValueError, match="a Gaussian grid of 65341 rows: more than any model writes"):
        xr.open_dataset(folder / "tall.rec", engine="xminy", grid="gaussian")


# A file gone (or become a folder) by the time xarray's file cache opens it
# again raises what a Python user catches for it.
def test_a_file_gone_after_close_raises_the_error_for_it(folder):
    path = sample_file(folder, 0)
    ds = xr.open_dataset(path, engine="xminy", chunks={})
    ds.close()
    os.remove(path)
    with pytest.raises(FileNotFoundError):
        ds.load()
    os.mkdir(path)
    with pytest.raises(IsADirectoryError):
        ds.load()


def test_files_of_one_series_combine(folder):
    # A file with a surface field, a field on two levels met first and one
    # on four, then a file with the four levels alone: the longest axis is
    # lev in both and a field on one level has its level as a scalar, so the
    # series combines without a second level dimension of NaN, from the
    # record files as from rec2nc's netCDF of them.
    def ta(step):
        return b"".join(field("GRID", step, "ta", lv, np.full(6, lv + step, dtype=float), 3, 2)
                        for lv in (1000, 850, 500, 250))
    (folder / "a.rec").write_bytes(field("GRID", 0, "hus", 1000, np.ones(6), 3, 2) +
                                   field("GRID", 0, "hus", 850, np.ones(6), 3, 2) +
                                   field("GRID", 0, "tas", 0, np.zeros(6), 3, 2) + ta(0))
    (folder / "b.rec").write_bytes(ta(6))
    for name in ("a", "b"):
        run(tool("rec2nc"), folder / f"{name}.rec", folder / f"{name}.nc")
    paths = [[folder / "a.rec", folder / "b.rec"], [folder / "a.nc", folder / "b.nc"]]
    for files, engine in zip(paths, ("xminy", None)):
        with xr.open_mfdataset(files, engine=engine) as ds:
            assert ds["ta"].dims == ("time", "lev", "lat", "lon")
            assert ds["hus"].dims == ("time", "lev_2", "lat", "lon")
            assert ds["tas"].dims == ("time", "lat", "lon") and int(ds["tas_level"]) == 0
            assert list(ds["lev"].values) == [1000, 850, 500, 250]
            assert not np.isnan(ds["ta"].values).any()
            assert same(ds["ta"].values[1, :, 0, 0], [1006.0, 856.0, 506.0, 256.0])
    assert xr.open_dataset(folder / "b.rec", engine="xminy").encoding["unlimited_dims"] == {"time"}
