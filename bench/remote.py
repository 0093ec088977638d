"""Record files on a server: reading a 500-field workload over nginx on a
loopback port, configured as Debian's nginx.conf is (a worker a core,
sendfile and tcp_nopush on), bench/remote.sh runs it.

    python3 bench/remote.py FOLDER RUNS

FOLDER holds the workload (d0_1.rec, d4_1.rec, 500 fields of 256 x 255)
and d0_1.nc4 (the same data as netCDF-4, one field a chunk). Prints, for
each way of reading, the median of RUNS warm runs, its ratio to the same
through the local engine, and the requests the server answered, for three
things a user does: opening the file (the index), one field, and every
value:
  - the engine on the local file (the ratios' base), and curl fetching the
    whole file (what the transfer alone costs, beside every value);
  - the engine on the file's URL (chunks={}, dask's threads; every value
    also loaded whole without dask);
  - open_references of the file's reference set, as docs/server.md calls it
    (chunks={}), the set made once (its making timed apart);
  - xarray on the netCDF-4 copy over the same server (h5netcdf on an fsspec
    file), where python3-h5netcdf is installed.
"""

import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import xarray as xr

import xminy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "tests"))
from nginx import NGINX, Server  # noqa: E402


def timed(runs, server, body):
    times, requests = [], []
    for _ in range(runs):
        before = server.requests()
        t0 = time.perf_counter()
        body()
        times.append(time.perf_counter() - t0)
        requests.append(server.requests() - before)
    return statistics.median(times), int(statistics.median(requests))


def main(folder, runs):
    if not NGINX:
        sys.exit("bench/remote.py: nginx is not installed (apt-get install nginx-light)")
    folder = pathlib.Path(folder).resolve()
    with tempfile.TemporaryDirectory() as root:
        server = Server(pathlib.Path(root), www=folder, workers="auto")
        try:
            print(f"{'file':10} {'read by':46} {'seconds':>8} {'x local':>8} {'requests':>9}")
            for name in ("d0_1.rec", "d4_1.rec"):
                url = f"{server.url}/{name}"

                def first_field(ds):
                    name = next(iter(ds.data_vars))
                    return ds[name].isel({d: 0 for d in ds[name].dims[:-2]})

                def door(open_it):
                    def opening():
                        with open_it() as ds:
                            pass

                    def one():
                        with open_it() as ds:
                            first_field(ds).load()

                    def every():
                        with open_it() as ds:
                            ds.load()
                    return {"open": opening, "one field": one, "every value": every}

                before = server.requests()
                t0 = time.perf_counter()
                refs = xminy.references(url)
                made, index_requests = time.perf_counter() - t0, server.requests() - before

                doors = {
                    "engine, local file": door(lambda: xr.open_dataset(folder / name, engine="xminy", chunks={})),
                    "engine, URL, chunks={} (dask)": door(lambda: xr.open_dataset(url, engine="xminy", chunks={})),
                    "open_references, chunks={}": door(lambda: xminy.open_references(refs, chunks={})),
                }
                base = {what: timed(runs, server, body)[0] for what, body in doors["engine, local file"].items()}
                rows = []
                for door_name, bodies in doors.items():
                    for what, body in bodies.items():
                        seconds, requests = timed(runs, server, body)
                        rows.append((f"{door_name}: {what}", seconds, base[what], requests))
                whole = lambda: xr.open_dataset(url, engine="xminy").load().close()  # noqa: E731
                rows.append(("engine, URL, loaded whole: every value",) + (timed(runs, server, whole)[0],
                                                                            base["every value"], 0))
                if shutil.which("curl"):
                    # What the transfer alone costs: the whole file, no Python.
                    seconds, requests = timed(runs, server, lambda: subprocess.run(
                        ["curl", "-sf", "-o", "/dev/null", url], check=True))
                    rows.append(("curl, the whole file (the floor)", seconds, base["every value"], requests))
                for label, seconds, against, requests in rows:
                    print(f"{name:10} {label:46} {seconds:8.3f} {seconds / against:8.2f} {requests:9d}")
                print(f"{name:10} {'  (making the reference set)':46} {made:8.3f} {'':8} {index_requests:9d}")
            try:
                import fsspec
                import h5netcdf  # noqa: F401
            except ImportError:
                print("netCDF-4 over HTTP: left out (apt-get install python3-h5netcdf)")
                return

            def netcdf():
                with fsspec.open(f"{server.url}/d0_1.nc4", "rb") as f, \
                        xr.open_dataset(f, engine="h5netcdf") as ds:
                    ds.load()

            seconds, requests = timed(runs, server, netcdf)
            print(f"{'d0_1.nc4':10} {'xarray h5netcdf, URL: every value':46} {seconds:8.3f} {seconds / base['every value']:8.2f} "
                  f"{requests:9d}")
        finally:
            server.stop()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)
