"""The xarray engine: a record file opened as rec2nc would write it.

Opening reads the labels only (one pass that steps over the data records)
and lays the records out exactly as rec2nc does: the same variables,
dimensions, coordinates and attributes, from the same plan. Values are read
when asked, whole records at a time, each by a pread() of its own, so that
dask may read chunks from threads and processes at once. Every variable
prefers chunks of one record.
"""

import collections
import os
import threading
import warnings

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _records

# The readers of this process, the most recently used last. Each holds an
# open file: open_mfdataset over years of output must not run a process out
# of descriptors, so the least recently used are let go (and indexed again
# if their file is asked for again).
_open_readers = collections.OrderedDict()
_open_readers_lock = threading.Lock()
_most_readers = 128


def _identity(path):
    # No device number: a file system mounted on several machines may show
    # another one on each worker.
    st = os.stat(path)
    return (st.st_ino, st.st_size, st.st_mtime_ns)


def _keep(key, reader):
    with _open_readers_lock:
        reader = _open_readers.setdefault(key, reader)
        _open_readers.move_to_end(key)
        while len(_open_readers) > _most_readers:
            _open_readers.popitem(last=False)
    return reader


def _reader(path, identity):
    """The process's reader of `path`, indexed once while it is in use,
    provided the file is still the one that was opened."""
    key = (path, identity)
    with _open_readers_lock:
        reader = _open_readers.get(key)
        if reader is not None:
            _open_readers.move_to_end(key)
            return reader
    if _identity(path) != identity:
        raise _records.RecordError(f"{path} changed since it was opened")
    return _keep(key, _records.Reader(path))


class RecordArray(BackendArray):
    """The values of one variable: the leading dimensions hold the record
    index of each place (-1 where no record is), the trailing ones one
    record's values (lat, lon and, for complex kinds, ri)."""

    def __init__(self, path, identity, places, record_shape):
        self.path = path
        self.identity = identity
        self.places = places
        self.record_shape = tuple(record_shape)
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
            _reader(self.path, self.identity).read_rows(rows, out.reshape(rows.size, values), _records.fill_value)
        return out[(Ellipsis,) + tuple(key[lead:])] if len(key) > lead else out


def _time_attrs(long_name, time_units, calendar):
    attrs = {"long_name": long_name}
    if time_units:
        attrs["units"] = time_units
        if calendar:
            attrs["calendar"] = calendar
    return attrs


def open_records(path, grid=None, time_units=None, calendar=None):
    """The raw dataset of a record file, as rec2nc lays it out (values not
    yet decoded by the CF conventions)."""
    path = os.fspath(path)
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
    identity = _identity(where)
    reader = _records.Reader(where)
    if len(reader) == 0 and reader.ending != "end":
        raise ValueError(f"{path} holds no record: {_records.not_a_record_file(where) or reader.why}")
    if reader.ending == "bad":
        raise ValueError(f"{path} cannot be read as a record file: {reader.why}")
    if reader.ending == "cut":
        warnings.warn(f"{path}: {reader.why}; the whole fields before it are read", RuntimeWarning, stacklevel=3)
    _keep((where, identity), reader)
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
        short = g["name"].rstrip(" ")
        attrs = {"_FillValue": _records.fill_value, "long_name": short, "xminy_name": g["name"],
                 "xminy_kind": g["kind"], "xminy_group": np.int32(k)}
        if g["listed"]:
            attrs["xminy_layout"] = "list"
            attrs["coordinates"] = f"{g['step_var']} {g['level_var']}"
            field = (g["field_dim"],)
            variables[g["step_var"]] = xr.Variable(field, np.asarray(g["list_steps"], dtype=np.int32),
                                                   _time_attrs("time step", time_units, calendar))
            variables[g["level_var"]] = xr.Variable(field, np.asarray(g["list_levels"], dtype=np.int32),
                                                    {"long_name": "level"})
        data = indexing.LazilyIndexedArray(RecordArray(where, identity, places, record_shape))
        preferred = {d: (1 if i < places.ndim else n) for i, (d, n) in enumerate(zip(dims, places.shape + record_shape))}
        variables[g["var_name"]] = xr.Variable(dims, data, attrs, encoding={"preferred_chunks": preferred})

    attrs = {"Conventions": "CF-1.8", "title": "record file " + path, "source": "rec2nc (xminy record-file tools)",
             "xminy_record_file": np.int32(len(reader)),
             "xminy_record_label": labels.reshape(-1),
             "xminy_record_slot": slots.reshape(-1).astype(np.int32)}
    texts = [reader.text(i) for i in np.flatnonzero(slots[:, 0] == _records.text_slot)]
    if texts:
        # As xarray reads rec2nc's text attribute from netCDF: UTF-8, bytes
        # that are none replaced, NULs left out.
        attrs["xminy_record_text"] = b"".join(texts).decode("utf-8", "replace").replace("\x00", "")
    return xr.Dataset(variables, attrs=attrs)


class RecordBackendEntrypoint(BackendEntrypoint):
    """xr.open_dataset(path, engine="xminy", grid=None, time_units=None, calendar=None)"""

    description = "Record files of gridded model output, laid out as rec2nc writes them"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "concat_characters", "decode_coords", "use_cftime", "decode_timedelta",
                               "grid", "time_units", "calendar")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True, use_cftime=None, decode_timedelta=None,
                     grid=None, time_units=None, calendar=None):
        raw = open_records(filename_or_obj, grid=grid, time_units=time_units, calendar=calendar)
        return xr.decode_cf(raw, mask_and_scale=mask_and_scale, decode_times=decode_times,
                            concat_characters=concat_characters, decode_coords=decode_coords,
                            drop_variables=drop_variables, use_cftime=use_cftime, decode_timedelta=decode_timedelta)

    def guess_can_open(self, filename_or_obj):
        try:
            return os.fspath(filename_or_obj).endswith(".rec")
        except TypeError:
            return False
