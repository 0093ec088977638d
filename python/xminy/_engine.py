"""The xarray engine: a record file opened as rec2nc would write it.

Opening reads the labels only (one pass that steps over the data records)
and lays the records out exactly as rec2nc does: the same variables,
dimensions, coordinates and attributes, from the same plan. Values are read
when asked, whole records at a time, each by a pread() of its own, so that
dask may read chunks from threads and processes at once. Variables prefer
chunks of many records (about 64 MiB, half what dask's "auto" picks), read
one record at a time underneath.

Open files are held by xarray's own CachingFileManager, as its netCDF
engines hold theirs: a bounded number per process (xarray's
``file_cache_maxsize``, lowered to a quarter of the process's limit on open
files when that is lower), the least recently used let go and indexed again
when asked for, and released by ``Dataset.close()``.
"""

from __future__ import annotations

import os
import warnings
from typing import Any, Iterable

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

from . import _paths, _records

# Variables prefer chunks of about this many bytes (half dask's default
# array.chunk-size): one task reads many records (at 0.5 MB a record, a
# task's own cost is under a thousandth of its reading), while two workers'
# chunks in flight stay well within a laptop's memory.
_chunk_bytes = 64 * 2**20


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
    fill value (what a netCDF file holds)."""

    def __init__(self, manager: CachingFileManager, places: np.ndarray, record_shape: Iterable[int], masked: bool):
        self.manager = manager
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
            reader = self.manager.acquire()
            if self.masked:
                reader.read_rows(rows, out.reshape(rows.size, values), mask=_records.fill_value)
            else:
                reader.read_rows(rows, out.reshape(rows.size, values), fill=_records.fill_value)
        return out[(Ellipsis,) + tuple(key[lead:])] if len(key) > lead else out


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


def open_records(path: str | os.PathLike | bytes, grid: str | None = None, time_units: str | None = None,
                 calendar: str | None = None, masked: bool = False) -> xr.Dataset:
    """The raw dataset of a record file, as rec2nc lays it out (values not
    yet decoded by the CF conventions: missing values are the fill value,
    named by ``_FillValue``). With `masked`, missing values are NaN already
    and the fill value is in each variable's encoding, as xarray leaves a
    netCDF file's after masking. The dataset's ``close()`` releases the
    file."""
    path = _path_of(path)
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

    # Workers of a cluster read by the absolute path, whatever their folder.
    where = os.path.abspath(path)
    st = os.stat(where)
    # The file is indexed once, by the manager's first reader; every later
    # open (a worker's, or after the reader was let go) checks that the file
    # is still this one.
    manager = CachingFileManager(_open_reader, where, kwargs={"identity": (st.st_size, st.st_mtime_ns)})
    reader = manager.acquire()
    if len(reader) == 0 and reader.ending != "end":
        manager.close()
        raise ValueError(f"{path} holds no record: {_records.not_a_record_file(where) or reader.why}")
    if reader.ending == "bad":
        manager.close()
        raise ValueError(f"{path} cannot be read as a record file: {reader.why}")
    if reader.ending == "cut":
        warnings.warn(f"{path}: {reader.why}; the whole fields before it are read", RuntimeWarning, stacklevel=3)
    labels = reader.labels()
    plan = _records.plan(labels)
    slots = plan["slots"]

    variables = {}
    time_attrs = {"axis": "T"}
    if time_units:
        time_attrs.update(standard_name="time", long_name="time", units=time_units)
        if calendar:
            time_attrs["calendar"] = calendar
    else:
        time_attrs["long_name"] = "time step"
    variables["time"] = xr.Variable(("time",), np.asarray(plan["steps"], dtype=np.int32), time_attrs)
    for name, _, levels in plan["level_axes"]:
        variables[name] = xr.Variable((name,), np.asarray(levels, dtype=np.int32), {"axis": "Z", "long_name": "level"})
    if grid:
        for name, n, _ in plan["lat_axes"]:
            variables[name] = xr.Variable((name,), np.asarray(_records.latitudes(n, grid)),
                                          {"axis": "Y", "units": "degrees_north", "standard_name": "latitude"})
        for name, n, _ in plan["lon_axes"]:
            variables[name] = xr.Variable((name,), np.asarray(_records.longitudes(n)),
                                          {"axis": "X", "units": "degrees_east", "standard_name": "longitude"})

    sizes = {"time": len(plan["steps"])}
    sizes.update({name: n for name, n, _ in plan["level_axes"] + plan["lat_axes"] + plan["lon_axes"]})
    for k, g in enumerate(plan["groups"]):
        if g["merged"]:
            continue
        mine = np.flatnonzero(slots[:, 0] == k)
        if g["listed"]:
            places = np.full(g["records"], -1, dtype=np.int64)
            places[slots[mine, 1]] = mine
        else:
            places = np.full((sizes["time"], len(g["levels"])), -1, dtype=np.int64)
            places[slots[mine, 1], slots[mine, 2]] = mine
        record_shape = (g["ny"], g["nx"]) + ((2,) if g["complex"] else ())
        dims = tuple(g["dims"])
        # The label's bytes, decoded as xarray decodes rec2nc's attributes.
        name = g["name"].decode("utf-8", "replace")
        attrs = {"long_name": name.rstrip(" "), "xminy_name": name,
                 "xminy_kind": g["kind"].decode("utf-8", "replace"), "xminy_group": np.int32(k)}
        encoding = {}
        if masked:
            encoding["_FillValue"] = _records.fill_value
        else:
            attrs = {"_FillValue": _records.fill_value, **attrs}
        if g["listed"]:
            attrs["xminy_layout"] = "list"
            attrs["coordinates"] = f"{g['step_var']} {g['level_var']}"
            field = (g["field_dim"],)
            variables[g["step_var"]] = xr.Variable(field, np.asarray(g["list_steps"], dtype=np.int32),
                                                   _time_attrs("time step", time_units, calendar))
            variables[g["level_var"]] = xr.Variable(field, np.asarray(g["list_levels"], dtype=np.int32),
                                                    {"long_name": "level"})
        data = indexing.LazilyIndexedArray(RecordArray(manager, places, record_shape, masked))
        encoding["preferred_chunks"] = _preferred_chunks(dims, places, record_shape)
        variables[g["var_name"]] = xr.Variable(dims, data, attrs, encoding=encoding)

    attrs = {"Conventions": "CF-1.8", "title": "record file " + path, "source": "rec2nc (xminy record-file tools)",
             "xminy_record_file": np.int32(len(reader)),
             "xminy_record_label": labels.reshape(-1),
             "xminy_record_slot": slots.reshape(-1).astype(np.int32)}
    texts = [reader.text(i) for i in np.flatnonzero(slots[:, 0] == _records.text_slot)]
    if texts:
        # As xarray reads rec2nc's text attribute from netCDF: UTF-8, bytes
        # that are none replaced, NULs left out.
        attrs["xminy_record_text"] = b"".join(texts).decode("utf-8", "replace").replace("\x00", "")
    dataset = xr.Dataset(variables, attrs=attrs)
    dataset.set_close(manager.close)
    return dataset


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


class RecordBackendEntrypoint(BackendEntrypoint):
    """xr.open_dataset(path, engine="xminy", grid=None, time_units=None, calendar=None)

    A record file laid out as rec2nc writes it, read lazily. ``grid``
    ("gaussian" or "regular") gives latitudes and longitudes, ``time_units``
    and ``calendar`` the CF time of the time steps."""

    description = "Record files of gridded model output, laid out as rec2nc writes them"
    url = f"file://{_paths.readme}#record-files-in-python-xarray-dask-and-a-quick-look"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "concat_characters", "decode_coords", "use_cftime", "decode_timedelta",
                               "grid", "time_units", "calendar")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True, use_cftime=None, decode_timedelta=None,
                     grid=None, time_units=None, calendar=None) -> xr.Dataset:
        raw = open_records(filename_or_obj, grid=grid, time_units=time_units, calendar=calendar,
                           masked=bool(mask_and_scale))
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
