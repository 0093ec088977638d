"""The xarray engine: a record file opened as rec2nc would write it.

Opening reads the labels only (one pass that steps over the data records)
and lays the records out as rec2nc does: the same variables, dimensions,
coordinates and attributes, from the same plan. Values are read
when asked, whole records at a time, each by a pread() of its own, so that
dask may read chunks from threads and processes at once. Variables prefer
chunks of many records (about 32 MiB, a quarter of what dask's "auto"
picks), read one record at a time underneath.

Open files are held by xarray's own CachingFileManager, as its netCDF
engines hold theirs: a bounded number per process (xarray's
``file_cache_maxsize``, lowered to a quarter of the process's limit on open
files when that is lower), the least recently used let go and indexed again
when asked for, and released by ``Dataset.close()``.
"""

from __future__ import annotations

import errno
import os
import shutil
import tempfile
import warnings
import weakref
from typing import Any, Iterable, NamedTuple

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager, NetCDF4DataStore
from xarray.backends.store import StoreBackendEntrypoint
from xarray.core import indexing

from . import _convert, _paths, _records, _remote

# Variables prefer chunks of about this many bytes (a quarter of dask's
# default array.chunk-size): one task reads many records (at 0.5 MB a
# record, a task's own cost is under a thousandth of its reading), a file of
# a few hundred records still gives each of a machine's cores a chunk (at
# 64 MiB, a 261 MB file loaded in 0.06 s on 15 cores, at 32 MiB in 0.05 s),
# and the chunks in flight stay well within a laptop's memory.
_chunk_bytes = 32 * 2**20


def _keep_open_files_below_the_limit() -> None:
    """A process with a low limit on open files (ulimit -n) keeps xarray's
    cache of open files, our readers among them, below a quarter of it, so
    that many files opened at once let the oldest go instead of failing."""
    try:
        import resource
        soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft == resource.RLIM_INFINITY:
            return
        from xarray.backends.file_manager import FILE_CACHE
    except (ImportError, OSError, ValueError):
        return
    bound = max(1, soft // 4)
    if FILE_CACHE.maxsize > bound:
        FILE_CACHE.maxsize = bound


def _open_reader(path: str, identity: tuple[int, int] | None = None, mode: Any = None) -> _records.Reader:
    """A reader of `path`, indexed; with `identity`, only if the file is
    still the one first opened (the same size and modification time)."""
    _keep_open_files_below_the_limit()
    reader = _records.Reader(path)
    if identity is not None and tuple(reader.identity) != tuple(identity):
        raise _records.RecordError(f"{path} changed since it was opened (rewritten in place); open it again")
    return reader


class RecordArray(BackendArray):
    """The values of one variable: the leading dimensions hold the record
    index of each place (-1 where no record is), the trailing ones one
    record's values (lat, lon and, for complex kinds, ri). With `masked`,
    missing values are NaN (what xarray shows after masking); otherwise the
    fill value (what a netCDF file holds). Subclasses say where the records
    come from (_read_rows)."""

    def __init__(self, places: np.ndarray, record_shape: Iterable[int], masked: bool):
        self.places = places
        self.record_shape = tuple(record_shape)
        self.masked = masked
        self.shape = tuple(places.shape) + self.record_shape
        self.dtype = np.dtype("float64")

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key):
        lead = self.places.ndim
        chosen = np.asarray(self.places[key[:lead]], dtype=np.int64)
        values = int(np.prod(self.record_shape))
        out = np.empty(chosen.shape + self.record_shape, dtype=np.float64)
        if out.size:
            rows = chosen.reshape(-1)
            option = {"mask": _records.fill_value} if self.masked else {"fill": _records.fill_value}
            self._read_rows(rows, out.reshape(rows.size, values), option)
        return out[(Ellipsis,) + tuple(key[lead:])] if len(key) > lead else out

    def _read_rows(self, rows: np.ndarray, out: np.ndarray, option: dict) -> None:
        raise NotImplementedError


class LocalRecordArray(RecordArray):
    """Records of a local file, each read by a pread() of its own through
    the file's reader in xarray's CachingFileManager."""

    def __init__(self, manager: CachingFileManager, places: np.ndarray, record_shape: Iterable[int], masked: bool,
                 path: str, identity: tuple[int, int]):
        super().__init__(places, record_shape, masked)
        self.manager = manager
        self.path, self.identity = path, identity

    def _read_rows(self, rows, out, option):
        # xarray's file cache may close the reader another thread acquired
        # (it holds a few files at a time): a read that meets its reader
        # closed acquires the file again, which the cache opens anew. Where
        # threads sharing a small cache close each other's readers again and
        # again, the read takes a reader of its own, which nothing else closes.
        for _ in range(16):
            reader = self.manager.acquire()
            try:
                return reader.read_rows(rows, out, **option)
            except _records.RecordError:
                if not reader.closed:
                    raise
        own = _open_reader(self.path, identity=self.identity)
        try:
            return own.read_rows(rows, out, **option)
        finally:
            own.close()


def _preferred_chunks(dims: tuple[str, ...], places: np.ndarray, record_shape: tuple[int, ...]) -> dict[str, int]:
    """Whole records, as many to a chunk as fit in about _chunk_bytes: the
    last leading dimensions whole first (the levels of a time step), then as
    many of the first as fit."""
    record = 8 * int(np.prod(record_shape))
    room = max(1, _chunk_bytes // max(record, 1))
    lead = []
    for n in reversed(places.shape):
        take = max(1, min(n, room))
        lead.append(take)
        room = max(1, room // max(n, 1)) if take == n else 1
    lead.reverse()
    sizes = tuple(lead) + tuple(record_shape)
    return dict(zip(dims, sizes))


def _time_attrs(long_name, time_units, calendar):
    attrs = {"long_name": long_name}
    if time_units:
        attrs["units"] = time_units
        if calendar:
            attrs["calendar"] = calendar
    return attrs


def _path_of(filename_or_obj: Any) -> str:
    if hasattr(filename_or_obj, "read") or hasattr(filename_or_obj, "getbuffer"):
        raise TypeError("the xminy engine reads a record file by its path, not from a file object: records are read "
                        "in any order, each by a read at its own place; give the file's path")
    try:
        return os.fsdecode(os.fspath(filename_or_obj))
    except TypeError:
        raise TypeError(f"the xminy engine reads a record file by its path (a str, bytes or os.PathLike), "
                        f"not a {type(filename_or_obj).__name__}") from None


class Layout(NamedTuple):
    """A record file laid out as rec2nc lays it out: the variables without
    records (name: dims, values, attrs), the variables of records, the
    global attributes (but the title) and the text records."""
    coords: dict[str, tuple[tuple[str, ...], np.ndarray, dict]]
    fields: list["Field"]
    attrs: dict
    texts: np.ndarray


class Field(NamedTuple):
    """A variable of records: `places` holds the record index of each place
    of its leading dimensions (-1 where no record is); each record's values
    fill the trailing `record_shape`. `attrs` lacks _FillValue."""
    name: str
    dims: tuple[str, ...]
    places: np.ndarray
    record_shape: tuple[int, ...]
    attrs: dict


def check_options(grid: str | None, time_units: str | None, calendar: str | None) -> None:
    if time_units is not None and not _records.is_cf_time_units(time_units):
        raise ValueError(
            "time_units takes CF time units, a unit since a date, such as \"hours since 1979-01-01\" "
            f"or \"days since 2000-01-01 00:00:00\", not \"{time_units}\"")
    if calendar is not None and not _records.is_cf_calendar(calendar):
        raise ValueError(
            "calendar takes a CF calendar (standard, proleptic_gregorian, noleap, 365_day, all_leap, 366_day, "
            f"360_day, julian or none), not \"{calendar}\"")
    if calendar is not None and time_units is None:
        raise ValueError("calendar says how to count the time of time_units, which is not given")
    if grid not in (None, "gaussian", "regular"):
        raise ValueError(f"grid is \"gaussian\" or \"regular\", not \"{grid}\"")


def layout(labels: np.ndarray, grid: str | None = None, time_units: str | None = None,
           calendar: str | None = None) -> Layout:
    """The variables rec2nc makes of records with these labels."""
    plan = _records.plan(labels)
    slots = plan["slots"]
    coords: dict[str, tuple[tuple[str, ...], np.ndarray, dict]] = {}
    time_attrs = {"axis": "T"}
    if time_units:
        time_attrs.update(standard_name="time", long_name="time", units=time_units)
        if calendar:
            time_attrs["calendar"] = calendar
    else:
        time_attrs["long_name"] = "time step"
    coords["time"] = (("time",), np.asarray(plan["steps"], dtype=np.int32), time_attrs)
    used = {d for g in plan["groups"] for d in g["dims"]}
    for name, _, levels in plan["level_axes"]:
        if name in used:
            coords[name] = ((name,), np.asarray(levels, dtype=np.int32), {"axis": "Z", "long_name": "level"})
    if grid:
        for name, n, _ in plan["lat_axes"]:
            coords[name] = ((name,), np.asarray(_records.latitudes(n, grid)),
                            {"axis": "Y", "units": "degrees_north", "standard_name": "latitude"})
        for name, n, _ in plan["lon_axes"]:
            coords[name] = ((name,), np.asarray(_records.longitudes(n)),
                            {"axis": "X", "units": "degrees_east", "standard_name": "longitude"})

    steps = len(plan["steps"])
    fields = []
    for k, g in enumerate(plan["groups"]):
        if g["merged"]:
            continue
        mine = np.flatnonzero(slots[:, 0] == k)
        if g["listed"]:
            places = np.full(g["records"], -1, dtype=np.int64)
            places[slots[mine, 1]] = mine
        else:
            places = np.full((steps, len(g["levels"])), -1, dtype=np.int64)
            places[slots[mine, 1], slots[mine, 2]] = mine
            if g["level_scalar"]:
                places = places[:, 0]
        # The label's bytes, decoded as xarray decodes rec2nc's attributes.
        name = g["name"].decode("utf-8", "replace")
        attrs = {"long_name": name.rstrip(" "), "xminy_name": name.rstrip(" "),
                 "xminy_kind": g["kind"].decode("utf-8", "replace"), "xminy_group": np.int32(k)}
        if g["listed"]:
            attrs["xminy_layout"] = "list"
            attrs["coordinates"] = f"{g['step_var']} {g['level_var']}"
            field = (g["field_dim"],)
            coords[g["step_var"]] = (field, np.asarray(g["list_steps"], dtype=np.int32),
                                     _time_attrs("time step", time_units, calendar))
            coords[g["level_var"]] = (field, np.asarray(g["list_levels"], dtype=np.int32), {"long_name": "level"})
        elif g["level_scalar"]:
            # Kept on time alone (the table says so to nc2rec), the level beside.
            attrs["xminy_record_axes"] = "time"
            attrs["coordinates"] = g["level_var"]
            coords[g["level_var"]] = ((), np.asarray(g["levels"][0], dtype=np.int32), {"axis": "Z", "long_name": "level"})
        record_shape = (g["ny"], g["nx"]) + ((2,) if g["complex"] else ())
        fields.append(Field(g["var_name"], tuple(g["dims"]), places, record_shape, attrs))

    attrs = {"Conventions": "CF-1.8", "source": "rec2nc (xminy record-file tools)",
             "xminy_record_file": np.int32(len(labels)),
             "xminy_record_table": _records.table_runs(labels, slots.astype(np.int32))}
    return Layout(coords, fields, attrs, np.flatnonzero(slots[:, 0] == _records.text_slot))


def text_attribute(texts: list[bytes]) -> str:
    """As xarray reads rec2nc's text attribute from netCDF: UTF-8, bytes
    that are none replaced, NULs left out."""
    return b"".join(texts).decode("utf-8", "replace").replace("\x00", "")


def open_records(path: str | os.PathLike | bytes, grid: str | None = None, time_units: str | None = None,
                 calendar: str | None = None, masked: bool = False,
                 storage_options: dict[str, Any] | None = None) -> xr.Dataset:
    """The raw dataset of a record file, as rec2nc lays it out (values not
    yet decoded by the CF conventions: missing values are the fill value,
    named by ``_FillValue``). With `masked`, missing values are NaN already
    and the fill value is in each variable's encoding, as xarray leaves a
    netCDF file's after masking. `path` may be an fsspec URL (http://,
    https://, s3://, ...; `storage_options` for its file system): the
    labels are then read by ranges, and values when asked. The dataset's
    ``close()`` releases the file."""
    path = _path_of(path)
    check_options(grid, time_units, calendar)
    if _remote.is_url(path) and _remote.local_path(path) is None:
        return _open_remote(path, grid, time_units, calendar, masked, storage_options)
    path = _remote.local_path(path) or path

    # Workers of a cluster read by the absolute path, whatever their folder.
    where = os.path.abspath(path)
    st = os.stat(where)
    # The file is indexed once, by the manager's first reader; every later
    # open (a worker's, or after the reader was let go) checks that the file
    # is still this one.
    manager = CachingFileManager(_open_reader, where, kwargs={"identity": (st.st_size, st.st_mtime_ns)})
    reader = manager.acquire()
    try:
        check_index(path, reader)
    except ValueError:
        manager.close()
        raise
    laid = layout(reader.labels(), grid, time_units, calendar)
    texts = [reader.text(i) for i in laid.texts]
    identity = (st.st_size, st.st_mtime_ns)
    dataset = _dataset(laid, path, texts, masked,
                       lambda f: LocalRecordArray(manager, f.places, f.record_shape, masked, where, identity))
    dataset.set_close(manager.close)
    return dataset


def _dataset(laid: Layout, title: str, texts: list[bytes], masked: bool, array_of) -> xr.Dataset:
    variables = {name: xr.Variable(dims, values, attrs) for name, (dims, values, attrs) in laid.coords.items()}
    for f in laid.fields:
        attrs = dict(f.attrs)
        encoding = {}
        if masked:
            encoding["_FillValue"] = _records.fill_value
        else:
            attrs = {"_FillValue": _records.fill_value, **attrs}
        encoding["preferred_chunks"] = _preferred_chunks(f.dims, f.places, f.record_shape)
        data = indexing.LazilyIndexedArray(array_of(f))
        # As xarray's netCDF engines say them: where the values come from and
        # their shape there.
        encoding["source"] = title
        encoding["original_shape"] = data.shape
        encoding["dtype"] = np.dtype("float64")
        variables[f.name] = xr.Variable(f.dims, data, attrs, encoding=encoding)
    attrs = {"Conventions": laid.attrs["Conventions"], "title": "record file " + title, **laid.attrs}
    if texts:
        attrs["xminy_record_text"] = text_attribute(texts)
    dataset = xr.Dataset(variables, attrs=attrs)
    # The time steps run along an unlimited dimension, as in rec2nc's
    # netCDF, so that to_netcdf writes them so again.
    if "time" in dataset.dims:
        dataset.encoding["unlimited_dims"] = {"time"}
    return dataset


def check_index(name: str, reader: _records.Reader | None = None, index: dict | None = None) -> None:
    """A file in which no record could be read, or that holds a label no
    reader takes, raises ValueError; one that ends inside a record raises
    RecordError (its fields are never read as a shorter file's); one whose
    last label has no data record warns (the fields before it are read)."""
    count, ending, why = (len(reader), reader.ending, reader.why) if reader is not None else \
        (len(index["labels"]), index["ending"], index["why"])
    if count == 0 and ending != "end":
        what = _records.not_a_record_file(reader.path) if reader is not None else ""
        raise ValueError(f"{name} holds no record: {what or why}")
    if ending == "bad":
        raise ValueError(f"{name} cannot be read as a record file: {why}")
    if ending == "cut":
        raise _records.RecordError(f"{name}: {why}: it was cut short or is still being written")
    if why:
        warnings.warn(f"{name}: {why}; the whole fields before it are read", RuntimeWarning, stacklevel=4)


def open_remote_index(url: str, storage_options: dict[str, Any] | None) -> tuple[_remote.Remote, dict]:
    """A record file at a URL, indexed by ranges, checked as a local one."""
    source = _remote.Remote(url, storage_options)
    index = source.index()
    check_index(source.name, index=index)
    return source, index


def record_ends(index: dict, size: int) -> np.ndarray:
    """Where each indexed record's data record ends (its trailing marker):
    before the next record's label, or the file's end; -1 where the index
    does not tell (a last label without its data follows)."""
    offsets = np.asarray(index["offsets"], dtype=np.int64)
    ends = np.full(len(offsets), -1, dtype=np.int64)
    ends[:-1] = offsets[1:] - 4
    if len(offsets) and index["ending"] == "end" and not index["why"]:
        ends[-1] = size - 4
    return ends


def remote_texts(source: _remote.Remote, labels: np.ndarray, data: np.ndarray, indices: np.ndarray,
                 ends: np.ndarray) -> list[bytes]:
    """The text records `indices` of a file at a URL, each its bytes."""
    if not len(indices):
        return []
    values, payload, _ = _records.sizes(labels[indices])
    names = [_remote.field_words(int(i), int(data[i])) for i in indices]
    got = source.read_payloads(data[indices].tolist(), payload.tolist(), names, ends[indices].tolist())
    texts = []
    for k, i in enumerate(indices):
        row = np.empty((1, int(values[k])))
        _records.decode_rows(labels[[i]], [got[k]], row, names=[f"{source.name}: {names[k]}"])
        texts.append(row.tobytes())
    return texts


def _open_remote(url, grid, time_units, calendar, masked, storage_options) -> xr.Dataset:
    source, index = open_remote_index(url, storage_options)
    labels = index["labels"]
    laid = layout(labels, grid, time_units, calendar)
    ends = record_ends(index, source.size)
    texts = remote_texts(source, labels, index["data"], laid.texts, ends)
    return _dataset(laid, source.name, texts, masked,
                    lambda f: RemoteRecordArray(source, f.places, labels, index["data"], f.record_shape, masked, ends))


class RemoteRecordArray(RecordArray):
    """Records of a file at a URL: each read asks for the data payloads of
    the records it covers (those that follow one another in one request)
    and decodes them here. Holds the labels and offsets of its own records
    only (places index them), so that dask's tasks carry little."""

    def __init__(self, source: _remote.Remote, places: np.ndarray, labels: np.ndarray, data: np.ndarray,
                 record_shape: Iterable[int], masked: bool, ends: np.ndarray):
        mine = np.unique(places[places >= 0])
        super().__init__(np.where(places >= 0, np.searchsorted(mine, places), -1), record_shape, masked)
        self.source = source
        self.record = mine  # the file's index of each of its records
        self.labels = np.ascontiguousarray(labels[mine])
        self.data = np.asarray(data)[mine]
        self.ends = np.asarray(ends)[mine]
        self.payload = _records.sizes(self.labels)[1]

    def _read_rows(self, rows, out, option):
        wanted = np.unique(rows[rows >= 0])
        names = [_remote.field_words(int(self.record[k]), int(self.data[k]), self.labels[k]) for k in wanted]
        got = self.source.read_payloads(self.data[wanted].tolist(), self.payload[wanted].tolist(), names,
                                        self.ends[wanted].tolist())
        where = {int(k): j for j, k in enumerate(wanted)}
        payloads = [got[where[int(r)]] if r >= 0 else None for r in rows]
        row_names = [names[where[int(r)]] if r >= 0 else "" for r in rows]
        labels = self.labels[np.maximum(rows, 0)]
        try:
            _decode_rows_at_once(labels, payloads, out, row_names, option)
        except _records.RecordError as e:
            raise _records.RecordError(f"{self.source.name}: {e}") from None


def _decode_rows_at_once(labels, payloads, out, names, option) -> None:
    """decode_rows, a read larger than a dask chunk of the engine's (a
    variable loaded whole) split over the cores this process may use: the
    codec runs without the GIL, and a read in dask chunks is already spread
    over dask's threads. A failure is the first row's that fails, as when
    decoded in one piece."""
    rows = len(payloads)
    parts = min(rows, _decoding_threads()) if out.nbytes > _chunk_bytes else 1
    if parts <= 1:
        _records.decode_rows(labels, payloads, out, names=names, **option)
        return
    from concurrent.futures import ThreadPoolExecutor
    bounds = [rows * k // parts for k in range(parts + 1)]
    with ThreadPoolExecutor(parts, thread_name_prefix="xminy-decode") as pool:
        done = [pool.submit(_records.decode_rows, labels[a:b], payloads[a:b], out[a:b], names=names[a:b], **option)
                for a, b in zip(bounds, bounds[1:])]
        for part in done:
            part.result()


def _decoding_threads() -> int:
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(cores, 8))


def _looks_like_records(path: str) -> bool:
    """Whether the file begins with a label record a reader takes: a
    64-byte record, its trailing marker, and a density within 0..32."""
    try:
        with open(path, "rb") as f:
            head = f.read(76)
    except OSError:
        return False
    if len(head) < 76 or head[0:4] != b"\x00\x00\x00\x40" or head[68:72] != b"\x00\x00\x00\x40":
        return False
    density = int.from_bytes(head[64:68], "big", signed=True)
    return -32 <= density <= 32


def _like_store(filename_or_obj, like, grid, time_units, calendar) -> "_LikeStore":
    """like=: the file as `rec2nc --like` writes it, in a folder of its own
    that goes when the dataset is closed or its last array let go (or the
    interpreter ends), opened as xarray opens any netCDF file, lazily.
    rec2nc's refusal is a ConversionError with its sentence; what it says
    beside a file it writes (an attribute it could not carry) a warning."""
    path = _path_of(filename_or_obj)
    if _remote.is_url(path) and _remote.local_path(path) is None:
        raise ValueError(f"like= reads a record file on this machine, not the URL {path}: download it first")
    path = _remote.local_path(path) or path
    template = _path_of(like)
    for given in (path, template):
        if not os.path.isfile(given):
            raise FileNotFoundError(errno.ENOENT, "no such file", given)
    # The files as given, from the caller's folder: rec2nc's title and words
    # name them as the caller does.
    command = [_convert.tool("rec2nc"), "--like=" + template]
    command += ["--grid", grid] if grid else []
    command += ["--time-units", time_units] if time_units else []
    command += ["--calendar", calendar] if calendar else []
    # In the temporary folder (TMPDIR), named with this process, so that the
    # folder of a process that was killed goes with the next like=.
    _convert._remove_stale_scratch(tempfile.gettempdir(), "xminy-like.")
    folder = tempfile.mkdtemp(prefix=f"xminy-like.{os.getpid()}.")
    try:
        out = os.path.join(folder, "like.nc")
        status, _, words = _convert._run_to_its_end(command + ["--", path, out], None)
        # rec2nc's words name the files it was given: the user's are meant.
        words = words.replace(out, "(the dataset)").strip()
        if status != 0:
            raise _convert.ConversionError(words or f"rec2nc ended with status {status}")
        if words:
            warnings.warn(words, _convert.ConversionWarning, stacklevel=4)
        store = _LikeStore.open(out)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    # The lazy arrays hold the store: the folder goes with the last of them.
    # (Kept beside the store, not in it: a store sent to a dask worker is
    # pickled, and the worker's copy removes nothing.)
    _like_folders[store] = weakref.finalize(store, shutil.rmtree, folder, True)
    return store


class _LikeStore(NetCDF4DataStore):
    """xarray's netCDF store of a file in a folder of its own, which goes
    when the store is closed."""

    def close(self, **kwargs):
        super().close(**kwargs)
        remove = _like_folders.pop(self, None)
        if remove is not None:
            remove()


_like_folders: "weakref.WeakKeyDictionary[_LikeStore, weakref.finalize]" = weakref.WeakKeyDictionary()


class RecordBackendEntrypoint(BackendEntrypoint):
    """xr.open_dataset(path_or_url, engine="xminy", grid=None, time_units=None, calendar=None,
    storage_options=None, like=None)

    A record file laid out as rec2nc writes it, read lazily. ``grid``
    ("gaussian" or "regular") gives latitudes and longitudes, ``time_units``
    and ``calendar`` the CF time of the time steps. A URL (http://,
    https://, s3://, ...) is read by ranges through fsspec, with
    ``storage_options`` for its file system. ``like="model.nc"`` gives the
    dataset ``rec2nc --like model.nc`` writes: the template's names,
    dimensions, dates, coordinates, attributes and types."""

    description = "Record files of gridded model output, laid out as rec2nc writes them"
    url = f"file://{_paths.guide}"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "concat_characters", "decode_coords", "use_cftime", "decode_timedelta",
                               "grid", "time_units", "calendar", "storage_options", "like")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True, use_cftime=None, decode_timedelta=None,
                     grid=None, time_units=None, calendar=None, storage_options=None, like=None) -> xr.Dataset:
        if like is not None:
            store = _like_store(filename_or_obj, like, grid, time_units, calendar)
            return StoreBackendEntrypoint().open_dataset(
                store, mask_and_scale=mask_and_scale, decode_times=decode_times, concat_characters=concat_characters,
                decode_coords=decode_coords, drop_variables=drop_variables, use_cftime=use_cftime,
                decode_timedelta=decode_timedelta)
        raw = open_records(filename_or_obj, grid=grid, time_units=time_units, calendar=calendar,
                           masked=bool(mask_and_scale), storage_options=storage_options)
        decoded = xr.decode_cf(raw, mask_and_scale=mask_and_scale, decode_times=decode_times,
                               concat_characters=concat_characters, decode_coords=decode_coords,
                               drop_variables=drop_variables, use_cftime=use_cftime,
                               decode_timedelta=decode_timedelta)
        decoded.set_close(raw._close)
        return decoded

    def guess_can_open(self, filename_or_obj) -> bool:
        try:
            path = _path_of(filename_or_obj)
        except TypeError:
            return False
        return path.endswith(".rec") or _looks_like_records(path)
