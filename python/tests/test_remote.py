"""Record files on a server: nginx on a loopback port serves them with range
requests; the engine's URL path and reference sets read through Zarr must
give the local engine's values bit for bit, and a server that fails must
give an error in words, never other values."""

import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import xminy
from conftest import field, run, tool
from nginx import NGINX, Server
from test_engine import same, sample_file

pytest.importorskip("fsspec")
pytest.importorskip("zarr")
pytest.importorskip("aiohttp")

@pytest.fixture
def server(tmp_path):
    if not NGINX:
        pytest.skip("nginx is not installed (apt-get install nginx-light)")
    s = Server(tmp_path / "server")
    yield s
    s.stop()


def zarr_dataset(refs, **kwargs):
    return xr.open_dataset("reference://", engine="zarr",
                           backend_kwargs={"consolidated": False, "storage_options": {"fo": refs}}, **kwargs)


def assert_same_dataset(got, want, title=True):
    assert set(got.variables) == set(want.variables)
    for name, var in want.variables.items():
        assert got[name].dims == var.dims, name
        assert same(got[name].values, var.values), name
        assert got[name].attrs.keys() == var.attrs.keys(), name
    keys = set(want.attrs) - ({"title"} if not title else set())
    for k in keys:
        assert np.array_equal(np.asarray(got.attrs[k]).reshape(-1), np.asarray(want.attrs[k]).reshape(-1)), k


@pytest.mark.parametrize("density", [0, 1, 4])
def test_over_http_the_values_are_the_local_engines(folder, server, density, monkeypatch):
    path = sample_file(folder, density)
    url = server.put(path)
    options = {"grid": "gaussian", "time_units": "hours since 1979-01-01"}
    with xr.open_dataset(path, engine="xminy", **options) as local:
        with xr.open_dataset(url, engine="xminy", chunks={}, **options) as remote:
            assert remote["TEMP"].chunks is not None  # lazily, in dask chunks
            assert_same_dataset(remote.load(), local, title=False)
            assert remote.attrs["title"] == "record file " + url
        refs = xminy.references(url, **options)
        assert refs["version"] == 1
        with zarr_dataset(refs, chunks={}) as through_zarr:
            assert_same_dataset(through_zarr.load(), local, title=False)
        with xminy.open_references(refs, chunks={}) as opened:
            assert_same_dataset(opened.load(), local, title=False)
        for mask in (False,):
            with xr.open_dataset(path, engine="xminy", mask_and_scale=mask) as raw_local, \
                 xr.open_dataset(url, engine="xminy", mask_and_scale=mask) as raw_remote:
                assert_same_dataset(raw_remote.load(), raw_local, title=False)
        # Loaded whole, a read larger than a dask chunk is decoded over
        # several threads: the same values.
        with monkeypatch.context() as small:
            small.setattr(xminy._engine, "_chunk_bytes", 64)
            with xr.open_dataset(url, engine="xminy", **options) as whole:
                assert_same_dataset(whole.load(), local, title=False)

    # The set names byte ranges of the file: the same set from the local
    # file differs in the URL only; density 0 needs no codec.
    local_refs = xminy.references(path, **options)
    identity = refs.pop("xminy_files")["u0"]
    assert local_refs.pop("xminy_files")["u0"]["size"] == identity["size"] == os.path.getsize(path)
    assert identity["etag"] and identity["last_modified"]  # as nginx gives them
    assert json.dumps(local_refs).replace(str(path), url) == json.dumps(refs)
    zarray = json.loads(refs["refs"]["PS/.zarray"])
    assert zarray["compressor"] == (None if density == 0 else
                                    {"id": "xminy.record", "values": 32, "missing": "xminy: no record"})
    assert zarray["dtype"] == (">f8" if density == 0 else "<f8")
    # The URL once, as a template the chunks name.
    assert refs["templates"] == {"u0": url}
    assert {v[0] for v in refs["refs"].values() if isinstance(v, list)} == {"{{u0}}"}
    # TEMP lacks a record at one place: a chunk that says so, filled by the
    # codec (an empty one is a range that read nothing).
    assert refs["refs"]["TEMP/2.0.0.0"] == "xminy: no record"
    assert json.loads(refs["refs"]["TEMP/.zarray"])["compressor"]["id"] == "xminy.record"


def test_indexing_costs_few_requests_and_downloads_no_data(folder, server, monkeypatch):
    # Many small records: a block of the file a request.
    small = b"".join(field("GRID", step, "T", 1, np.arange(8 * 4, dtype=float), 8, 4) for step in range(3000))
    (folder / "small.rec").write_bytes(small)
    url = server.put(folder / "small.rec")
    before = server.requests()
    refs = xminy.references(url)
    index_requests = server.requests() - before
    assert len(small) > 1_000_000
    assert index_requests <= 2 + len(small) // 2**20 + 1, index_requests
    assert len([k for k in refs["refs"] if k.startswith("T/") and not k.startswith("T/.")]) == 3000

    # Large records: a label a range (guessed ahead at their stride), the
    # data never asked for; records whose length changes (a guess missed)
    # are indexed as the local reader indexes them.
    big = b"".join(field("GRID", step, "T", 1, np.full(256 * 255, float(step)), 256, 255) for step in range(20))
    big += b"".join(field("GRID", step, "U", 1, np.zeros(128 * 70), 128, 70) for step in range(5))
    big += field("GRID", 20, "T", 1, np.full(256 * 255, 20.0), 256, 255)
    (folder / "big.rec").write_bytes(big)
    url = server.put(folder / "big.rec")
    source = xminy._remote.Remote(url)
    index = source.index()
    with xminy.Reader(str(folder / "big.rec")) as local:
        assert np.array_equal(index["labels"], local.labels())
        assert np.array_equal(np.stack([index["offsets"], index["data"]], axis=1), local.offsets())
    assert index["ending"] == "end"
    # The guessed labels of a round go in one multi-range request: a few
    # rounds for 26 records, where one request each cost 26 and more.
    log = (server.root / "access.log").read_text().splitlines()
    assert source.requests <= 12 and len([line for line in log if "/big.rec" in line]) <= 13, source.requests
    sent = sum(int(line.split('"')[2].split()[1]) for line in log if "/big.rec" in line)
    assert sent < 32 * 1024, sent
    with xr.open_dataset(url, engine="xminy", chunks={}) as ds:
        assert same(ds["T"].isel(time=7).values, np.full((255, 256), 7.0))
    # Records of one length to the end: the file's length comes with its
    # first label, then every other label is asked for in one round.
    even = b"".join(field("GRID", step, "T", 1, np.full(256 * 255, float(step)), 256, 255) for step in range(30))
    (folder / "even.rec").write_bytes(even)
    url_even = server.put(folder / "even.rec")
    before = server.requests()
    assert len(xminy._remote.Remote(url_even).index()["labels"]) == 30
    assert server.requests() - before == 2
    # A round's ranges split over several requests in flight at once come
    # back each in its place.
    monkeypatch.setattr(xminy._remote, "_ranges_per_request", 3)
    split = xminy._remote.Remote(url).index()
    assert np.array_equal(split["labels"], index["labels"]) and np.array_equal(split["offsets"], index["offsets"])


def test_many_files_along_time_on_a_cluster_of_processes(folder, server):
    distributed = pytest.importorskip("distributed")
    urls, paths = [], []
    for k in range(3):
        rng = np.random.default_rng(k)
        data = b"".join(field("GRID", 6 * k + s, "TEMP", level, 250.0 + rng.standard_normal(16 * 8), 16, 8)
                        for s in range(2) for level in (850, 500))
        (folder / f"m{k}.rec").write_bytes(data)
        # Packed at density 4 by the tools, so that the workers decode with
        # the codec they find through the package's entry point.
        run(tool("rec2nc"), f"m{k}.rec", f"m{k}.nc", cwd=folder)
        run(tool("nc2rec"), "--density", "4", f"m{k}.nc", f"p{k}.rec", cwd=folder)
        paths.append(folder / f"p{k}.rec")
        urls.append(server.put(paths[-1]))
    refs = xminy.references(urls)
    (folder / "refs.json").write_text(json.dumps(refs))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        with zarr_dataset(str(folder / "refs.json"), chunks={}) as combined:
            assert combined["TEMP"].chunks[0] == (1,) * 6
            temp = combined["TEMP"].compute()
            steps = combined["time"].values
    with xr.open_mfdataset([str(p) for p in paths], engine="xminy", combine="nested", concat_dim="time") as local:
        assert same(steps, local["time"].values)
        assert same(temp.values, local["TEMP"].values)


def test_refusals_name_the_url_and_the_record(folder, server):
    path = sample_file(folder, 4)
    url = server.put(path, "s.rec")

    with pytest.raises(FileNotFoundError, match="missing.rec"):
        xr.open_dataset(f"{server.url}/missing.rec", engine="xminy")
    with pytest.raises(FileNotFoundError, match="missing.rec"):
        xminy.references(f"{server.url}/missing.rec")

    # The file goes from the server after it was indexed: 404. A password
    # in the URL is never shown.
    ds = xr.open_dataset(url, engine="xminy")
    secret = url.replace("http://", "http://reader:s3cret@")
    with_secret = xr.open_dataset(secret, engine="xminy")
    assert "s3cret" not in with_secret.attrs["title"]
    # Nor a query string (a presigned URL's signature).
    signed = xr.open_dataset(url + "?X-Amz-Signature=deadbeef", engine="xminy")
    assert "deadbeef" not in signed.attrs["title"] and signed.attrs["title"].endswith("?***")
    os.unlink(server.www / "s.rec")
    with pytest.raises(xminy.RecordError) as unsigned:
        signed["TEMP"].load()
    assert "deadbeef" not in str(unsigned.value) and "?***" in str(unsigned.value)
    with pytest.raises(xminy.RecordError, match=rf"{url}: field \d+ \(byte \d+\), step \d+ 'TEMP' level \d+"):
        ds["TEMP"].load()
    with pytest.raises(xminy.RecordError) as refused:
        with_secret["TEMP"].load()
    with pytest.raises(FileNotFoundError) as missing:
        xr.open_dataset(secret, engine="xminy")
    for e in (refused.value, missing.value):
        assert "reader:***@" in str(e) and "s3cret" not in str(e) and e.__cause__ is None

    # The file is cut short on the server: what the index promised is not
    # there.
    shutil.copyfile(path, server.www / "s.rec")
    ds = xr.open_dataset(url, engine="xminy")
    refs = xminy.references(url)
    with open(server.www / "s.rec", "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)
    with pytest.raises(xminy.RecordError, match=rf"{url}: field \d+ \(byte \d+\)"):
        ds.load()
    # Through the set, a record cut short is refused, never read as missing.
    with pytest.raises(Exception):
        zarr_dataset(refs).load()
    with pytest.raises(Exception):
        xminy.open_references(refs).load()
    # A file gone: open_references says so, or which chunk could not be
    # read when it goes after the set was opened.
    shutil.copyfile(path, server.www / "s.rec")
    refs = xminy.references(url)
    opened = xminy.open_references(refs)
    os.unlink(server.www / "s.rec")
    with pytest.raises(xminy.RecordError, match=r"the chunk \w+/[0-9.]+ of the reference set could not be read \(the server has no such file \(404\)\)"):
        opened.load()
    with pytest.raises(FileNotFoundError, match="no such file on the server"):
        xminy.open_references(refs)

    # The connection is dropped mid-range: the server's open file is cut
    # short under it.
    shutil.copyfile(path, server.www / "h.rec")
    held = f"{server.url}/held/h.rec"
    ds = xr.open_dataset(held, engine="xminy")
    with open(server.www / "h.rec", "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)
    with pytest.raises(xminy.RecordError, match=rf"{held}: field \d+ \(byte \d+\)"):
        ds.load()


class LyingServer:
    """A server on a loopback port that answers ranges of one file and, once
    told, lies about them as servers and proxies have been seen to: another
    range under the one asked for, bytes shifted under the right header, a
    file grown or replaced since it was indexed. No real server lies on
    demand; this one does nothing else."""

    def __init__(self, path):
        import http.server
        import threading
        self.data = path.read_bytes()
        self.lie = None
        self.etag = '"one"'
        self.answered = 0
        self.merged = 0
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def failed(self):
                if owner.lie not in ("500", "redirect loop"):
                    return False
                self.send_response(500 if owner.lie == "500" else 302)
                if owner.lie == "redirect loop":
                    self.send_header("Location", self.path)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return True

            def do_HEAD(self):
                if self.failed():
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(owner.data)))
                self.send_header("ETag", owner.etag)
                self.end_headers()

            def do_GET(self):
                if self.failed():
                    return
                asked = self.headers["Range"].split("=")[1]
                if "," in asked and owner.lie == "merged":
                    # Every range asked in one part, as RFC 9110 lets a server merge them.
                    ranges = [[int(v) for v in r.split("-")] for r in asked.split(",")]
                    first, last = min(r[0] for r in ranges), max(r[1] for r in ranges)
                    part = owner.data[first:last + 1]
                    body = (b"--cut\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes "
                            + f"{first}-{last}/{len(owner.data)}".encode() + b"\r\n\r\n" + part + b"\r\n--cut--\r\n")
                    self.send_response(206)
                    self.send_header("Content-Type", "multipart/byteranges; boundary=cut")
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("ETag", owner.etag)
                    self.end_headers()
                    self.wfile.write(body)
                    owner.merged += 1
                    return
                if "," in asked:  # several ranges: answered one at a time
                    self.send_response(416)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                first, last = (int(v) for v in asked.split("-"))
                data, total, etag, sent = owner.data, len(owner.data), owner.etag, (first, last)
                if owner.lie == "other range":
                    sent = (first + 8, last + 8)
                if owner.lie == "grown":
                    total += 1000
                if owner.lie == "replaced":
                    etag = '"two"'
                if owner.lie == "stall":
                    import time
                    time.sleep(3)
                owner.answered += 1
                if owner.lie == "throttle" and owner.answered % 2:
                    page = b"<html>503 Service Unavailable</html>"
                    self.send_response(503)
                    self.send_header("Content-Length", str(len(page)))
                    self.end_headers()
                    self.wfile.write(page)
                    return
                body = data[sent[0]:sent[1] + 1]
                if owner.lie == "shifted":  # the right header over other bytes
                    body = (data[first + 8:last + 9] + bytes(8))[:len(body)]
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {sent[0]}-{sent[0] + len(body) - 1}/{total}")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("ETag", etag)
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/s.rec"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def test_every_answer_is_checked_against_what_was_asked(folder):
    server = LyingServer(sample_file(folder, 4))
    try:
        honest = xr.open_dataset(server.url, engine="xminy")["TEMP"].load()
        # Ranges asked together (the labels after long records) and answered
        # in one merged part are read.
        long_records = folder / "long.rec"
        rng = np.random.default_rng(3)
        long_records.write_bytes(b"".join(field("GRID", 6 * k, "TEMP", 500, rng.random(128 * 64), 128, 64)
                                          for k in range(24)))
        merging = LyingServer(long_records)
        try:
            merging.lie = "merged"
            got = xr.open_dataset(merging.url, engine="xminy")["TEMP"].load()
            xr.testing.assert_identical(got, xr.open_dataset(long_records, engine="xminy")["TEMP"].load())
            assert merging.merged > 0, "the labels were asked for together"
        finally:
            merging.stop()
        for lie, words in (("other range", r"the server sent bytes \d+-\d+ for bytes \d+-\d+/\d+"),
                           ("grown", r"the file on the server is now \d+ bytes long, not the \d+ it had when it was "
                                     r"indexed"),
                           ("replaced", r"the file on the server changed since it was indexed \(its ETag was "
                                        r'"one", is "two"\)'),
                           ("shifted", r"its data record's markers say \d+( and \d+)? bytes where the file held \d+ "
                                       r"when it was indexed")):
            server.lie = None
            ds = xr.open_dataset(server.url, engine="xminy")
            server.lie = lie
            with pytest.raises(xminy.RecordError, match=rf"{server.url}: field \d+ \(byte \d+\).*{words}"):
                ds["TEMP"].load()
        # A server that stalls is given up after the time allowed.
        server.lie = None
        ds = xr.open_dataset(server.url, engine="xminy", storage_options={"timeout": 1})
        server.lie = "stall"
        with pytest.raises(xminy.RecordError, match="the server sent nothing within the time allowed"):
            ds["TEMP"].load()
        # A server that fails is not a file that is not there.
        for lie, words in (("500", "the server answered 500"), ("redirect loop", "a redirect loop")):
            server.lie = lie
            with pytest.raises(OSError, match=words) as failed:
                xr.open_dataset(server.url, engine="xminy")
            assert not isinstance(failed.value, FileNotFoundError)
        # A server that throttles (503 to every other request): the engine
        # and a reference set through the opener refuse it, never values.
        server.lie = None
        ds, refs = xr.open_dataset(server.url, engine="xminy"), xminy.references(server.url)
        server.lie, server.answered = "throttle", 0
        with pytest.raises(xminy.RecordError, match="the server answered 503"):
            ds["TEMP"].load()
        server.answered = 0
        with pytest.raises(xminy.RecordError, match="of the reference set could not be read"):
            xminy.open_references(refs).load()
        server.lie = None
        assert same(xr.open_dataset(server.url, engine="xminy")["TEMP"].values, honest.values)
    finally:
        server.stop()


def test_opening_asks_for_the_first_label_and_the_length_with_it(folder, server):
    import http.server
    import threading

    # A server that ignores ranges answers every request with the whole
    # file: refused in words.
    path = sample_file(folder, 4)

    class Whole(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Whole(*a, directory=str(folder)))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        with pytest.raises(xminy.RecordError, match="the server ignores ranges"):
            xr.open_dataset(f"http://127.0.0.1:{httpd.server_address[1]}/{path.name}", engine="xminy")
    finally:
        httpd.shutdown()
        httpd.server_close()
    # An empty file, of which no range can be had: a file of no records, as
    # on this machine.
    (folder / "empty.rec").write_bytes(b"")
    with xr.open_dataset(server.put(folder / "empty.rec"), engine="xminy") as remote, \
            xr.open_dataset(folder / "empty.rec", engine="xminy") as local:
        assert not remote.data_vars and set(remote.dims) == set(local.dims)


def test_sets_that_cannot_mislead(folder, server):
    a, b = sample_file(folder, 4), folder / "b.rec"
    shutil.copyfile(a, b)
    url = server.put(a, "a.rec")
    # Files out of time order, or given twice, would run time backwards.
    with pytest.raises(ValueError, match="is given twice"):
        xminy.references([str(a), str(a)])
    with pytest.raises(ValueError, match=r"its first step 0 is not after .*'s last, 12 .*sort=True"):
        xminy.references([str(a), str(b)])
    # A set whose file changed since it was made is refused by the opener.
    refs = xminy.references(url)
    assert xminy.open_references(refs)["TEMP"].shape[0] == 3
    # The set itself by its URL; a crafted one refused in words.
    (server.www / "a.json").write_text(json.dumps(refs))
    assert xminy.open_references(url[: -len("a.rec")] + "a.json")["TEMP"].shape[0] == 3
    for crafted, words in [({**refs, "xminy_files": []}, "xminy_files is a list, not a mapping"),
                           ({**refs, "templates": {"u0": 7}}, "template u0 is a number, not a URL"),
                           ([refs], r"a JSON object \(a mapping\), not a list")]:
        with pytest.raises(ValueError, match=words):
            xminy.open_references(crafted)
    data = (server.www / "a.rec").read_bytes()
    os.unlink(server.www / "a.rec")
    (server.www / "a.rec").write_bytes(data[:-8] + bytes(8))
    os.utime(server.www / "a.rec", (1, 1))
    with pytest.raises(xminy.RecordError, match=rf"{url} changed since the reference set was made \(its .*differ"):
        xminy.open_references(refs)
    # Replaced by a file of the same length after the set was opened: every
    # read is checked, over HTTP (ETag, Last-Modified) and locally (mtime).
    os.unlink(server.www / "a.rec")
    (server.www / "a.rec").write_bytes(data)
    refs = xminy.references(url)
    opened = xminy.open_references(refs)
    os.unlink(server.www / "a.rec")
    (server.www / "a.rec").write_bytes(data[:-8] + bytes(8))
    os.utime(server.www / "a.rec", (2, 2))
    with pytest.raises(xminy.RecordError, match="changed since it was indexed"):
        opened["TEMP"].load()
    local = xminy.open_references(xminy.references(str(b)))
    os.utime(b, (3, 3))
    with pytest.raises(xminy.RecordError, match=r"b\.rec changed since the reference set was made \(its mtime_ns differs\)"):
        local["TEMP"].load()
    # Chained URLs are URLs.
    chained = xr.open_dataset("simplecache::" + url, engine="xminy")
    assert chained["TEMP"].shape[0] == 3


def test_plain_chunks_are_read_between_their_markers(folder, server):
    # At density 0 a chunk is a record's values as they lie in the file:
    # each is read with the markers around it, which must be its length.
    # A record's bytes moved under the same identity (the file's size and
    # mtime kept, as a careless copy or a faulty server may leave them) are
    # refused, not read as other values.
    path = folder / "p.rec"
    path.write_bytes(b"".join(field("GRID", step, "TEMP", level, np.arange(12.0) + step + level, 4, 3)
                              for step in (0, 6, 12) for level in (850, 500)))
    url = server.put(path, "p.rec")
    sets = {"local": xminy.references(str(path)), "http": xminy.references(url)}
    for refs in sets.values():
        assert "TEMP" in refs["xminy_framed"]
        with xminy.open_references(refs) as ds, xr.open_dataset(path, engine="xminy") as local:
            assert same(ds["TEMP"].values, local["TEMP"].values)
    data = path.read_bytes()
    first = sets["local"]["refs"]["TEMP/0.0.0.0"]
    offset, n = first[1], first[2]
    # The first TEMP record's values four bytes on: its markers no longer
    # stand where the set says.
    moved = data[:offset - 4] + data[offset:offset + n] + data[offset - 4:offset] + data[offset + n:]
    for target in (path, server.www / "p.rec"):
        st = os.stat(target)
        target.write_bytes(moved)
        os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns))
    for where, refs in sets.items():
        with xminy.open_references(refs) as ds:
            with pytest.raises(xminy.RecordError, match="does not lie between the markers of its record"):
                ds["TEMP"].load()


def test_the_codec_refuses_what_is_no_record():
    codec = xminy._codec.RecordCodec(values=4)
    assert same(codec.decode(b""), np.full(4, xminy._records.fill_value))
    with pytest.raises(xminy.RecordError, match="label"):
        codec.decode(b"<html>404 Not Found</html>" * 4)
    # A label no reader takes (a density beyond 32) is refused, not measured.
    crafted = bytearray(field("GRID", 1, "T", 1, [1.0, 2.0], 2, 1))
    crafted[4 + 56:4 + 64] = (2**30).to_bytes(8, "big")
    with pytest.raises(xminy.RecordError, match="density"):
        codec.decode(bytes(crafted[:-4]))
    record = field("GRID", 1, "T", 1, [1.0, -0.0, 2.5, 3.0], 2, 2, npack=1)
    assert same(codec.decode(record[:len(record) - 4]), [1.0, 0.0, 2.5, 3.0])
    with pytest.raises(xminy.RecordError, match="bytes"):
        codec.decode(record[:len(record) - 12])
    # The whole record, as sets name one now: its trailing marker must be
    # the one it began with (bytes shifted under a correct label).
    assert same(codec.decode(record), [1.0, 0.0, 2.5, 3.0])
    # Into Zarr's chunk where it is one of doubles, the record's size: no
    # copy; a chunk of another size is refused, not filled in part.
    chunk = np.zeros((2, 2))
    assert codec.decode(record, out=chunk) is chunk and same(chunk.reshape(-1), [1.0, 0.0, 2.5, 3.0])
    with pytest.raises(ValueError, match="holds 4 values, not the 6"):
        codec.decode(record, out=np.zeros(6))
    with pytest.raises(xminy.RecordError, match="markers differ"):
        codec.decode(record[:-4] + (int.from_bytes(record[-4:], "big") + 8).to_bytes(4, "big"))
    # A setting from a crafted set asks for no memory: a count no record
    # holds is refused, and an empty chunk fills only an array of its size.
    for bad in (2**31, -1, 1.5, True):
        with pytest.raises(ValueError, match="count of a record's values"):
            xminy._codec.RecordCodec(values=bad)
    with pytest.raises(ValueError, match="an empty chunk of 4 values handed an array of 3"):
        codec.decode(b"", out=np.empty(3))
    # Sets that mark places without a record: the mark is filled, an empty
    # chunk (a range that read nothing) refused.
    marked = xminy._codec.RecordCodec(values=4, missing="xminy: no record")
    assert marked.get_config() == {"id": "xminy.record", "values": 4, "missing": "xminy: no record"}
    assert same(marked.decode(b"xminy: no record"), np.full(4, xminy._records.fill_value))
    with pytest.raises(ValueError, match="an empty chunk where a record was named"):
        marked.decode(b"")
    # A process that never imports xminy finds the codec by its entry point.
    found = run(sys.executable, "-c", "import numcodecs, sys; c = numcodecs.get_codec({'id': 'xminy.record', 'values': 2}); "
                "print(type(c).__module__, 'xminy' in sys.modules)").stdout.split()
    assert found == ["xminy._codec", "True"] or found[0] == "xminy._codec"


def test_refs_command_writes_the_set_whole_or_not_at_all(folder):
    path = sample_file(folder, 4)
    python = [sys.executable, "-m", "xminy"]
    done = subprocess.run(python + ["refs", str(path), "-o", str(folder / "s.json")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with zarr_dataset(str(folder / "s.json")) as z, xr.open_dataset(path, engine="xminy") as local:
        assert_same_dataset(z.load(), local, title=False)
    (folder / "old.json").write_text("kept")
    done = subprocess.run(python + ["refs", str(folder / "none.rec"), "-o", str(folder / "old.json")],
                          capture_output=True, text=True)
    assert done.returncode == 1 and "none.rec" in done.stderr
    assert (folder / "old.json").read_text() == "kept"
    assert not [p for p in os.listdir(folder) if p.startswith(".old.json")]
    # A folder that takes no new file: the output named, and why.
    done = subprocess.run(python + ["refs", str(path), "-o", str(folder / "nowhere" / "s.json")],
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert done.stderr == (f"xminy refs: {str(folder / 'nowhere' / 's.json')!r} could not be made (No such file or "
                           "directory); nothing was written\n")
    # Put in place as the tools put theirs: a link stays a link, and the
    # file it leads to keeps its mode.
    (folder / "kept.json").write_text("earlier")
    os.chmod(folder / "kept.json", 0o640)
    os.symlink("kept.json", folder / "link.json")
    done = subprocess.run(python + ["refs", str(path), "-o", str(folder / "link.json")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert os.path.islink(folder / "link.json") and json.loads((folder / "kept.json").read_text())
    assert os.stat(folder / "kept.json").st_mode & 0o777 == 0o640
