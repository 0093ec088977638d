"""Record files on a server: reading a 500-field workload over nginx on a
loopback port (bench/remote.sh runs it).

    python3 bench/remote.py FOLDER RUNS

FOLDER holds the workload (d0_1.rec, d4_1.rec, 500 fields of 256 x 255)
and d0_1.nc4 (the same data as netCDF-4, one field a chunk). Prints, for
each way of reading, the median of RUNS warm runs of opening and loading
every value, its ratio to the local engine, and the requests the server
answered (opening, then loading):
  - the engine on the local file, and curl fetching the whole file (what
    the transfer alone costs);
  - the engine on the file's URL (chunks={}, dask's threads), and loaded
    whole without dask (each variable's records asked for together and
    decoded straight into the array xarray hands over);
  - the file's reference set read by Zarr through fsspec, on dask's threads
    (chunks={}, then 64 records a dask chunk with fsspec's joining of close
    ranges turned off), the set made once (its making timed apart);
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
        server = Server(pathlib.Path(root), www=folder)
        try:
            print(f"{'file':10} {'read by':34} {'seconds':>8} {'x local':>8} {'requests':>9}")
            for name in ("d0_1.rec", "d4_1.rec"):
                url = f"{server.url}/{name}"

                def local():
                    with xr.open_dataset(folder / name, engine="xminy") as ds:
                        ds.load()

                def engine_url():
                    with xr.open_dataset(url, engine="xminy", chunks={}) as ds:
                        ds.load()

                def engine_url_whole():
                    with xr.open_dataset(url, engine="xminy") as ds:
                        ds.load()

                before = server.requests()
                t0 = time.perf_counter()
                refs = xminy.references(url)
                made, index_requests = time.perf_counter() - t0, server.requests() - before

                def zarr(chunks, **options):
                    def body():
                        with xr.open_dataset("reference://", engine="zarr", chunks=chunks,
                                             backend_kwargs={"consolidated": False,
                                                             "storage_options": {"fo": refs, **options}}) as ds:
                            ds.load()
                    return body

                base, _ = timed(runs, server, local)
                rows = [("engine, local file", base, 0)]
                if shutil.which("curl"):
                    # What the transfer alone costs: the whole file, no Python.
                    rows.append(("curl, the whole file (the floor)",) + timed(
                        runs, server, lambda: subprocess.run(["curl", "-sf", "-o", "/dev/null", url], check=True)))
                rows.append(("engine, URL, chunks={} (dask)",) + timed(runs, server, engine_url))
                rows.append(("engine, URL, loaded whole",) + timed(runs, server, engine_url_whole))
                rows.append(("references + Zarr + dask",) + timed(runs, server, zarr({})))
                rows.append(("  chunks={'time': 64}, max_gap=0",) + timed(runs, server, zarr({"time": 64}, max_gap=0)))
                for label, seconds, requests in rows:
                    print(f"{name:10} {label:34} {seconds:8.3f} {seconds / base:8.2f} {requests:9d}")
                print(f"{name:10} {'  (making the reference set)':34} {made:8.3f} {'':8} {index_requests:9d}")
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
            print(f"{'d0_1.nc4':10} {'xarray h5netcdf, URL':34} {seconds:8.3f} {seconds / base:8.2f} {requests:9d}")
        finally:
            server.stop()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)
