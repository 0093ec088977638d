"""Reference sets: a record file (or many, along time) described as a Zarr
store whose chunks are byte ranges of the file, so that Zarr and fsspec read
it where it lies (a server, an object store, a disk) without converting it.

The set is fsspec's "reference" form, version 1: the store's metadata
(.zgroup, .zattrs, each variable's .zarray and .zattrs, as Zarr format 2)
and its small coordinate arrays inline, and each record a chunk
[url, offset, length]. The variables, dimensions, coordinates and
attributes are the engine's (rec2nc's layout); one chunk holds one record.
Records of density 0 are their values, big-endian doubles (">f8", no
codec): the chunk is the data payload. A variable with any other record
(packed, density 1) names the codec "xminy.record", and each of its chunks
is the whole record from its label record on (to its trailing marker,
which the codec compares with the leading one), which the codec decodes with
the library's own codec. A place no record fills is an inline chunk that
says so, which the codec fills with the fill value (xarray masks it); the
codec refuses an empty chunk, what a range gives that read nothing. Each
file's URL is named once, as a template ("u0", "u1", ...) its chunks name.

open_references() opens a set so that a range that fails (a 404, a dropped
connection) is an error rather than a chunk Zarr fills with the fill value.
"""

from __future__ import annotations

import base64
import json
import os
from typing import Any, NamedTuple, Sequence

import numpy as np

from . import _engine, _records, _remote


class _File(NamedTuple):
    url: str           # as the chunks name it
    laid: _engine.Layout
    offsets: np.ndarray  # of each record's label record
    data: np.ndarray     # of each record's data payload
    payload: np.ndarray  # bytes of each payload read
    plain: np.ndarray    # whether a payload is its values (density 0)
    ends: np.ndarray     # where each data record's trailing marker is (-1: not known)
    title: str
    texts: list
    identity: dict       # the file as indexed: its size, and its mtime or the server's ETag and Last-Modified


def _index(path_or_url: Any, grid, time_units, calendar, storage_options) -> _File:
    path = _engine._path_of(path_or_url)
    if _remote.is_url(path) and _remote.local_path(path) is None:
        source, index = _engine.open_remote_index(path, storage_options)
        labels, offsets, data = index["labels"], index["offsets"], index["data"]
        laid = _engine.layout(labels, grid, time_units, calendar)
        ends = _engine.record_ends(index, source.size)
        texts = _engine.remote_texts(source, labels, data, laid.texts, ends)
        url, path = path, source.name
        identity = {"size": source.size, **source.identity()}
    else:
        local = _remote.local_path(path) or path
        url = path if local != path else os.path.abspath(path)
        with _engine._open_reader(os.path.abspath(local)) as reader:
            _engine.check_index(path, reader)
            labels = reader.labels()
            places = reader.offsets()
            offsets, data = places[:, 0], places[:, 1]
            laid = _engine.layout(labels, grid, time_units, calendar)
            texts = [reader.text(int(i)) for i in laid.texts]
        st = os.stat(os.path.abspath(local))
        identity = {"size": st.st_size, "mtime_ns": st.st_mtime_ns}
        ends = _engine.record_ends({"offsets": offsets, "ending": "end", "why": ""}, st.st_size)
    _, payload, plain = _records.sizes(labels)
    return _File(url, laid, offsets, data, payload, plain, ends, path, texts, identity)


# The inline chunk of a place that no record fills, which the codec fills
# with the fill value: not an empty chunk, which is what a range that read
# nothing (a file cut short) gives, and which the codec refuses.
_no_record = "xminy: no record"


def _json_ready(value: Any) -> Any:
    """Attribute values as JSON holds them: numpy scalars and arrays as
    numbers and lists."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    return value


def _attrs(attrs: dict, dims: Sequence[str] | None = None) -> str:
    out = {k: _json_ready(v) for k, v in attrs.items()}
    if dims is not None:
        out["_ARRAY_DIMENSIONS"] = list(dims)
    return json.dumps(out)


def _zarray(shape, chunks, dtype: str, fill_value, compressor=None) -> str:
    return json.dumps({"zarr_format": 2, "shape": list(shape), "chunks": list(chunks), "dtype": dtype,
                       "compressor": compressor, "fill_value": fill_value, "order": "C", "filters": None})


def references(path_or_url: Any, *, grid: str | None = None, time_units: str | None = None,
               calendar: str | None = None, storage_options: dict[str, Any] | None = None,
               sort: bool = False) -> dict:
    """The fsspec reference set (version 1) of a record file, or of many
    record files one after the other along time (a list), laid out as the
    xminy engine lays the file out; each record is a chunk that names its
    byte range of the file. A URL (http://, https://, s3://, ...) is
    indexed by range requests, with `storage_options` for its file system.

        refs = xminy.references("https://host/run.rec")
        ds = xminy.open_references(refs, chunks={})

    open_references checks every file against the set and raises
    RecordError for a range that cannot be read; the plain
    xr.open_dataset("reference://", engine="zarr", ...) of fsspec fills such
    a chunk with fill values instead, in silence.

    Many files combine along time in the order given (by their first time
    step with `sort`): each must hold the same variables with the same
    levels and grids, their steps must follow one another, no file may come
    twice, and the dataset takes the first file's global attributes (as
    xarray's open_mfdataset does). The set records each file's size and
    identity (modification time; the server's ETag and Last-Modified), which
    open_references checks."""
    _engine.check_options(grid, time_units, calendar)
    many = isinstance(path_or_url, (list, tuple))
    paths = list(path_or_url) if many else [path_or_url]
    if not paths:
        raise ValueError("references() of no file")
    files = [_index(p, grid, time_units, calendar, storage_options) for p in paths]
    seen: dict[str, str] = {}
    for f in files:
        if f.url in seen:
            raise ValueError(f"{f.title} is given twice: its steps would come twice along time")
        seen[f.url] = f.title
    if sort:
        files.sort(key=lambda f: _first_step(f))
    for before, after in zip(files, files[1:]):
        last, first = _last_step(before), _first_step(after)
        if last is not None and first is not None and not first > last:
            raise ValueError(f"{after.title} cannot follow {before.title} along time: its first step {first} is not "
                             f"after {before.title}'s last, {last} (give the files in time order, or "
                             "references(..., sort=True))")
    return _assemble(files)


def _steps(f: _File) -> np.ndarray:
    return np.asarray(f.laid.coords["time"][1]) if "time" in f.laid.coords else np.empty(0)


def _first_step(f: _File):
    steps = _steps(f)
    return steps.min().item() if steps.size else None


def _last_step(f: _File):
    steps = _steps(f)
    return steps.max().item() if steps.size else None


def _assemble(files: list[_File]) -> dict:
    first = files[0]
    refs: dict[str, Any] = {".zgroup": json.dumps({"zarr_format": 2})}
    attrs = {"Conventions": first.laid.attrs["Conventions"], "title": "record file " + first.title, **first.laid.attrs}
    if first.texts:
        attrs["xminy_record_text"] = _engine.text_attribute(first.texts)
    refs[".zattrs"] = _attrs(attrs)
    _coordinates(files, refs)
    names = {g.name for g in first.laid.fields}
    for f in files[1:]:
        extra = {g.name for g in f.laid.fields} - names
        if extra:
            raise ValueError(f"{f.title} cannot follow {first.title} along time: it has variables the first has not "
                             f"({', '.join(sorted(extra))})")
    steps = [len(f.laid.coords["time"][1]) for f in files]
    starts = np.concatenate([[0], np.cumsum(steps)[:-1]]).astype(int)
    # Each file's URL once, as a template the chunks name.
    templates = {f"u{k}": f.url for k, f in enumerate(files)}
    # The variables whose chunks are whole records of plain values (each
    # range the payload of its data record, between markers of its length),
    # whose markers open_references reads with each chunk and compares.
    framed = [field.name for field in first.laid.fields if _variable(files, field, starts, refs)]
    # Each file as it was indexed, for open_references to check (readers of
    # the reference form pass over keys they do not know).
    identities = {f"u{k}": f.identity for k, f in enumerate(files)}
    return {"version": 1, "templates": templates, "refs": refs, "xminy_files": identities, "xminy_framed": framed}


def _coordinates(files: list[_File], refs: dict) -> None:
    """The coordinates, inline: time joined along the files, every other
    one the same in each."""
    first = files[0]
    for name, (dims, values, vattrs) in first.laid.coords.items():
        if name == "time":
            values = np.concatenate([f.laid.coords["time"][1] for f in files])
        else:
            for f in files[1:]:
                other = f.laid.coords.get(name)
                if other is None or other[0] != dims or not np.array_equal(other[1], values):
                    raise ValueError(f"{f.title} cannot follow {first.title} along time: its {name} "
                                     f"{'is missing' if other is None else 'differs'}")
        refs[f"{name}/.zarray"] = _zarray(values.shape, [max(n, 1) for n in values.shape], values.dtype.str, None)
        refs[f"{name}/.zattrs"] = _attrs(vattrs, dims)
        if values.size:  # (a scalar's one chunk is "0", as Zarr names it)
            refs[f"{name}/" + (".".join("0" * values.ndim) or "0")] = "base64:" + base64.b64encode(
                np.ascontiguousarray(values).tobytes()).decode("ascii")


def _parts(files: list[_File], field) -> list:
    """The variable `field` of the first file in each file, which must have
    it with the same dimensions and, for several files, along time."""
    first = files[0]
    parts = []
    for f in files:
        mine = next((g for g in f.laid.fields if g.name == field.name), None)
        if mine is None or mine.dims != field.dims or mine.record_shape != field.record_shape or \
                (mine.places.shape[1:] != field.places.shape[1:]):
            raise ValueError(f"{f.title} cannot follow {first.title} along time: its variable {field.name} "
                             f"{'is missing' if mine is None else 'has other dimensions'}")
        if len(files) > 1 and field.dims[0] != "time":
            raise ValueError(f"{field.name} of {f.title} is a list of records, not steps along time: the files "
                             "cannot be combined along time")
        parts.append(mine)
    return parts


def _variable(files: list[_File], field, starts, refs: dict) -> bool:
    """One variable: its array's metadata and a chunk per place. Returns
    whether its chunks are plain values, each the whole payload of its data
    record (its trailing marker right after it)."""
    parts = _parts(files, field)
    # A place no record fills is a marked chunk that the codec fills: Zarr
    # would give the fill value for a chunk the set does not name, but
    # fsspec's reference file system (as Debian 12 has it) fails a whole
    # read that asks for one, and a chunk that names no record is one that
    # open_references can tell from a range that failed.
    complete = all(bool(np.all(p.places >= 0)) for p in parts)
    plain = complete and all(bool(np.all(f.plain[p.places[p.places >= 0]])) for f, p in zip(files, parts))
    lead = sum(p.places.shape[0] for p in parts) if len(files) > 1 else field.places.shape[0]
    shape = (lead,) + field.places.shape[1:] + field.record_shape
    chunks = (1,) * field.places.ndim + field.record_shape
    refs[f"{field.name}/.zarray"] = _zarray(shape, chunks, ">f8" if plain else "<f8", _records.fill_value,
                                            None if plain else {"id": "xminy.record",
                                                                "values": int(np.prod(field.record_shape)),
                                                                "missing": _no_record})
    refs[f"{field.name}/.zattrs"] = _attrs(field.attrs, field.dims)
    tail = ".0" * len(field.record_shape)
    for n, (f, p, start) in enumerate(zip(files, parts, starts)):
        url = "{{u%d}}" % n
        for place in np.ndindex(p.places.shape):
            i = int(p.places[place])
            key = ".".join(str(int(k) + (start if d == 0 else 0)) for d, k in enumerate(place))
            if i < 0:
                refs[f"{field.name}/{key}{tail}"] = _no_record
            elif plain:
                refs[f"{field.name}/{key}{tail}"] = [url, int(f.data[i]), int(f.payload[i])]
            else:
                # The record from its label on, and its trailing marker where
                # the payload is the whole data record: the codec checks
                # both markers.
                whole = int(f.ends[i]) == int(f.data[i] + f.payload[i])
                refs[f"{field.name}/{key}{tail}"] = [url, int(f.offsets[i]),
                                                     int(f.data[i] + f.payload[i] - f.offsets[i]) + (4 if whole else 0)]
    return plain and all(bool(np.all(f.ends[p.places] == f.data[p.places] + f.payload[p.places])) and
                         bool(np.all(f.data[p.places] >= 4)) for f, p in zip(files, parts))


def open_references(refs: dict | str | os.PathLike, *, storage_options: dict[str, Any] | None = None,
                    **kwargs) -> "xr.Dataset":
    """A reference set (a dict, or the path or URL of its JSON file) opened with
    xarray's Zarr engine, so that a chunk whose range cannot be read (a file
    gone from the server, a dropped connection, a file cut short) raises
    rather than read as missing: Zarr fills a chunk whose read failed with
    the fill value, and a set of this package names every chunk, so none is
    missing but by failure. `storage_options` go to the file system of the
    URLs the set names; `kwargs` to xarray's open_dataset (chunks={} for
    dask, say).

        ds = xminy.open_references(xminy.references("https://host/run.rec"), chunks={})"""
    import fsspec
    import xarray as xr

    if isinstance(refs, (str, os.PathLike)):
        if _remote.is_url(str(refs)):
            with fsspec.open(str(refs), "rt", encoding="utf-8", **dict(storage_options or {})) as f:
                refs = json.load(f)
        else:
            with open(refs, encoding="utf-8") as f:
                refs = json.load(f)
    _check_shape(refs)
    identities = _Identities(refs, storage_options)
    _check_files(refs, identities)
    fs = fsspec.filesystem("reference", fo=refs, remote_options=dict(storage_options or {}))
    if kwargs.get("chunks") == {}:
        kwargs["chunks"] = _batched_chunks(refs)
    return xr.open_dataset(_strict_store(fs, identities), engine="zarr", consolidated=False, **kwargs)


# chunks={} of open_references: dask chunks of about this many bytes of
# values along a variable's first dimension, each read in a few requests.
_batch_bytes = 16 * 2**20


def _batched_chunks(refs: dict) -> dict:
    """chunks={} as open_references takes it: a set's chunk is one record,
    and a dask task that reads one record makes one request for it (Zarr
    asks a store for the chunks of a task together, never for those of
    several tasks); so a variable's first dimension goes in dask chunks of
    several records (about _batch_bytes of values), its other dimensions as
    the set's chunks. A dimension shared by several variables takes the
    smallest count any of them wants."""
    chunks: dict[str, int] = {}
    for key, text in refs.get("refs", {}).items():
        if not key.endswith("/.zarray") or not isinstance(text, str):
            continue
        try:
            meta = json.loads(text)
            attrs = json.loads(refs["refs"].get(key[:-len(".zarray")] + ".zattrs", "{}"))
            dims = list(attrs.get("_ARRAY_DIMENSIONS", []))
            shape, inner = [int(n) for n in meta["shape"]], [int(n) for n in meta["chunks"]]
            itemsize = np.dtype(meta["dtype"]).itemsize
        except (ValueError, KeyError, TypeError):
            continue
        if len(dims) != len(shape) or len(inner) != len(shape) or not shape:
            continue
        record = itemsize * int(np.prod(inner[1:], dtype=np.int64)) if len(inner) > 1 else itemsize
        for k, dim in enumerate(dims):
            want = max(1, min(shape[0], _batch_bytes // max(record, 1))) if k == 0 and len(dims) > 2 else inner[k]
            chunks[dim] = min(chunks.get(dim, want), want)
    return chunks


def _check_shape(refs: Any) -> None:
    """A set of this package's form, or ValueError in words: a mapping whose
    templates are URLs, whose references are mappings and whose file
    identities are mappings (a crafted or edited set is refused before any
    of it is used)."""
    def kind(value):
        return {list: "a list", str: "text", int: "a number", float: "a number", bool: "a truth value",
                type(None): "null"}.get(type(value), type(value).__name__)

    if not isinstance(refs, dict):
        raise ValueError(f"a reference set is a JSON object (a mapping), not {kind(refs)}")
    for name in ("refs", "templates", "xminy_files"):
        if name in refs and not isinstance(refs[name], dict):
            raise ValueError(f"the reference set's {name} is {kind(refs[name])}, not a mapping: it is not a set "
                             "xminy.references made, or it was edited")
    for key, url in refs.get("templates", {}).items():
        if not isinstance(url, str):
            raise ValueError(f"the reference set's template {key} is {kind(url)}, not a URL or a path")
    for key, was in refs.get("xminy_files", {}).items():
        if not isinstance(was, dict):
            raise ValueError(f"the reference set's identity of the file {key} is {kind(was)}, not a mapping")


def _check_files(refs: dict, identities: "_Identities") -> None:
    """Each file the set names must be the one it was made from: the same
    size, and the same modification time (a local file) or, where the server
    gives them, ETag and Last-Modified (a file on a server, whose reader
    `identities` keeps from then on)."""
    for key, was in (refs.get("xminy_files") or {}).items():
        url = refs.get("templates", {}).get(key)
        if not isinstance(url, str) or not isinstance(was, dict):
            continue
        local = _remote.local_path(url) or (None if _remote.is_url(url) else url)
        if local is not None:
            try:
                st = os.stat(local)
            except OSError as e:
                raise _records.RecordError(f"{url}, which the reference set names, cannot be read: {e.strerror}") from None
            _same_file(_remote.shown(url), was, {"size": st.st_size, "mtime_ns": st.st_mtime_ns})
        else:
            identities.remote(url)


def _same_file(name: str, was: dict, now: dict) -> None:
    changed = [k for k in was if k in now and now[k] != was[k]]
    if changed:
        raise _records.RecordError(
            f"{name} changed since the reference set was made (its {' and '.join(changed)} "
            f"{'differ' if len(changed) > 1 else 'differs'}): make the set again")


class _Identities:
    """Every read through a set checked as the engine's URL path checks it,
    for as long as the dataset lives: a file of the set read over HTTP by
    ranges whose answers must come from the file the set was made from (its
    length, ETag and Last-Modified), a local file's size and modification
    time looked at after each read."""

    def __init__(self, refs: dict, storage_options: dict[str, Any] | None):
        self.storage_options = storage_options
        self.was: dict[str, dict] = {}
        for key, was in (refs.get("xminy_files") or {}).items():
            url = refs.get("templates", {}).get(key)
            if isinstance(url, str) and isinstance(was, dict):
                self.was[url] = was
        self.remotes: dict[str, _remote.Remote] = {}
        framed = refs.get("xminy_framed")
        self.framed = [name for name in framed if isinstance(name, str)] if isinstance(framed, list) else []

    def remote(self, url: str) -> "_remote.Remote | None":
        """The checked reader of a file of the set on a server, or None."""
        was = self.was.get(url)
        if was is None or not _remote.is_url(url) or _remote.local_path(url) is not None:
            return None
        source = self.remotes.get(url)
        if source is None:
            source = _remote.Remote(url, self.storage_options)
            # Opening it over HTTP learnt its identity; elsewhere it is asked.
            _same_file(_remote.shown(url), was, {"size": source.size, **source.identity(ask=not source.identity())})
            source._identity = {header: was[key] for header, key in (("ETag", "etag"), ("Last-Modified", "last_modified"))
                                if isinstance(was.get(key), str)}
            self.remotes[url] = source
        return source

    def check_local(self, url: str) -> None:
        """A local file of the set, after a read: still the file it was."""
        was = self.was.get(url)
        local = _remote.local_path(url) or (None if _remote.is_url(url) else url)
        if was is None or local is None:
            return
        try:
            st = os.stat(local)
        except OSError as e:
            raise _records.RecordError(f"{url}, which the reference set names, cannot be read: {e.strerror}") from None
        _same_file(url, was, {"size": st.st_size, "mtime_ns": st.st_mtime_ns})


def _strict_store(fs, identities: "_Identities | None" = None):
    """A Zarr store over the reference file system `fs` that raises
    RecordError for a chunk it names but cannot read, where fsspec's own
    mapping hands Zarr nothing for it (which Zarr fills; Zarr turns that
    mapping into a store of its own, which drops such chunks). The chunks a
    read needs are asked for together, as fsspec's store asks for them."""
    from zarr.storage import Store

    def urls_of(keys):
        return {ref[0] for ref in (fs.references.get(k) for k in keys) if isinstance(ref, list) and ref}

    framed_names = set(identities.framed) if identities is not None else set()

    def inline(key):
        """A reference that holds its own bytes (metadata, a chunk that says
        no record is there) as the reference file system gives it (text as
        UTF-8, base64: decoded), or None: read here, not through its event
        loop (opening a set reads a dozen of them)."""
        ref = fs.references.get(key)
        if isinstance(ref, str):
            ref = ref.encode()
        if isinstance(ref, bytes):
            return base64.b64decode(ref[7:]) if ref.startswith(b"base64:") else ref
        return None

    def framed(key):
        """The range of a chunk of whole plain records, or None: read with the
        markers before and after it, which must both be its length."""
        ref = fs.references.get(key)
        if key.split("/", 1)[0] in framed_names and isinstance(ref, list) and len(ref) == 3 and int(ref[1]) >= 4:
            return ref[0], int(ref[1]), int(ref[2])
        return None

    def unframed(key, data, n):
        b = memoryview(data)  # compared and cut where it lies: a chunk is copied once, into Zarr's array
        if len(b) != n + 8 or int.from_bytes(b[:4], "big") != n or int.from_bytes(b[-4:], "big") != n:
            raise _records.RecordError(f"the chunk {key} of the reference set does not lie between the markers of its "
                                       "record: the file changed, or its server answered with other bytes; make the "
                                       "set again")
        return b[4:-4]

    def local_framed(keys):
        """The framed chunks of `keys` in local files, each read with its
        markers by a pread of its own and compared."""
        got, files = {}, {}
        try:
            for k in keys:
                ref = framed(k)
                if ref is None or (_remote.is_url(ref[0]) and _remote.local_path(ref[0]) is None):
                    continue
                url, offset, n = ref
                path = _remote.local_path(url) or url
                try:
                    if path not in files:
                        files[path] = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
                    data = os.pread(files[path], n + 8, offset - 4)
                except OSError as e:
                    got[k] = e
                    continue
                got[k] = unframed(k, data, n)
        finally:
            for fd in files.values():
                os.close(fd)
        return got

    def from_servers(keys):
        """The chunks of `keys` that lie in files of the set on a server, read
        by checked ranges, each the bytes or the exception in their place."""
        got = {}
        if identities is None:
            return got
        by_source = {}
        for k in keys:
            ref = fs.references.get(k)
            if isinstance(ref, list) and len(ref) == 3:
                source = identities.remote(ref[0])
                if source is not None:
                    # A chunk of whole records with the markers around it.
                    edge = 4 if framed(k) is not None else 0
                    by_source.setdefault(ref[0], (source, []))[1].append((k, int(ref[1]) - edge, int(ref[2]) + 2 * edge))
        for source, wanted in by_source.values():
            # Chunks that lie close together (records one after another)
            # in one request, as the engine reads them; where that fails,
            # each asked for alone, so that the failure is the chunk's own.
            try:
                views = source._read_ranges([o for _, o, _ in wanted], [n for _, _, n in wanted], [k for k, _, _ in wanted])
                for (k, _, _), view in zip(wanted, views):
                    got[k] = view
            except _records.RecordError:
                parts = source._ranges([o for _, o, _ in wanted], [o + n for _, o, n in wanted])
                for (k, _, _), part in zip(wanted, parts):
                    got[k] = part if isinstance(part, BaseException) else bytes(part)
            for k, _, n in wanted:
                if framed(k) is not None and not isinstance(got[k], BaseException):
                    got[k] = unframed(k, got[k], n - 8)
        return got

    def after_reading(keys):
        if identities is not None:
            for url in urls_of(keys):
                identities.check_local(url)

    class Strict(Store):
        def getitems(self, keys, **kwargs):
            keys = [k for k in keys if k in fs.references]
            served = {k: v for k, v in ((k, inline(k)) for k in keys) if v is not None}
            served.update(from_servers([k for k in keys if k not in served]))
            served.update(local_framed([k for k in keys if k not in served]))
            rest = [k for k in keys if k not in served]
            try:
                got = fs.cat(rest, on_error="return") if rest else {}
            except Exception:
                got = None  # fsspec fails a whole merged read for one range: ask again one at a time
            if not isinstance(got, dict):
                got = {k: self[k] for k in rest}
            got.update(served)
            after_reading(keys)
            out = {}
            for k in keys:
                value = got.get(k)
                if not isinstance(value, (bytes, bytearray, memoryview)):
                    raise _failed(k, value)
                out[k] = value
            return out

        def __getitem__(self, key):
            if key not in fs.references:
                raise KeyError(key)
            value = inline(key)
            if value is not None:
                return value
            served = from_servers([key])
            served.update(local_framed([] if key in served else [key]))
            if key in served:
                value = served[key]
                after_reading([key])
            else:
                try:
                    value = fs.cat(key)
                except Exception as e:
                    raise _failed(key, e) from None
                after_reading([key])
            if not isinstance(value, (bytes, bytearray, memoryview)):
                raise _failed(key, value)
            return bytes(value)

        def __contains__(self, key):
            return key in fs.references

        def __iter__(self):
            return iter(fs.references)

        def __len__(self):
            return len(fs.references)

        def __setitem__(self, key, value):
            raise NotImplementedError("a reference set is read only")

        def __delitem__(self, key):
            raise NotImplementedError("a reference set is read only")

    return Strict()


def _failed(key, e) -> Exception:
    why = (" (the server has no such file (404))" if isinstance(e, FileNotFoundError) and e.strerror == "no such file on the server"
           else f" ({_remote._words(e)})" if isinstance(e, OSError) else "")
    return _records.RecordError(f"the chunk {key} of the reference set could not be read{why}: the file it names is "
                                "gone, cut short, or its server failed")
