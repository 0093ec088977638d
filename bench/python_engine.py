"""The xarray engine's speed and memory (bench/python_run.sh runs it).

    python3 bench/python_engine.py FOLDER RUNS

FOLDER holds the workload (d0_1.rec, d4_1.rec) and d0_1.nc, rec2nc's output
of d0_1.rec. Prints:
  - opening each file and loading every value into numpy, the median of RUNS
    warm runs, beside xarray on the same data as netCDF;
  - the time mean of every place on a dask.distributed LocalCluster of two
    worker processes, over chunks of 100 fields, beside xarray on the same
    data as netCDF-4 (nccopy -k nc4, chunked one field a chunk);
  - the peak resident memory of a dask reduction (the time mean of every
    place) over files of 1, 4 and 8 times the workload, each in a fresh
    process, and, for the largest, the same under a data limit smaller than
    the file.
"""

import os
import resource
import statistics
import struct
import subprocess
import sys
import time
import warnings

import xarray as xr

# Chunks of 100 fields do not divide the engine's preferred chunks; xarray
# says so each time.
warnings.filterwarnings("ignore", message="The specified Dask chunks separate")


def load_seconds(path, runs, **kw):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        with xr.open_dataset(path, **kw) as ds:
            ds.load()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def repeated(source, target, copies):
    """`source` written `copies` times, the steps of copy k moved on by k x
    100000 so that every record has a place of its own."""
    if os.path.exists(target) and os.path.getsize(target) == copies * os.path.getsize(source):
        return
    data = open(source, "rb").read()
    with open(target + ".part", "wb") as out:
        for k in range(copies):
            at = 0
            while at < len(data):
                n = struct.unpack_from(">I", data, at)[0]
                label = bytearray(data[at:at + n + 8])
                step = struct.unpack_from(">q", label, 4 + 8)[0]
                struct.pack_into(">q", label, 4 + 8, step + 100000 * k)
                out.write(label)
                at += n + 8
                m = struct.unpack_from(">I", data, at)[0]
                out.write(data[at:at + m + 8])
                at += m + 8
    os.replace(target + ".part", target)


def cluster_mean_seconds(runs):
    """The time mean over chunks of 100 fields on a LocalCluster of two
    worker processes: the engine on d0_1.rec and d4_1.rec, xarray on the
    netCDF-4 copy, each the median of `runs`, alternately."""
    if not os.path.exists("d0_1.nc4"):
        subprocess.run(["nccopy", "-k", "nc4", "-c", "time/1", "d0_1.nc", "d0_1.nc4"], check=True)
    from distributed import Client, LocalCluster
    cases = (("xarray, netCDF-4", "d0_1.nc4", {}), ("xminy engine, density 0", "d0_1.rec", {"engine": "xminy"}),
             ("xminy engine, density 4", "d4_1.rec", {"engine": "xminy"}))
    times = {name: [] for name, _, _ in cases}
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster):
        for _ in range(runs + 1):  # the first round warms the workers
            for name, path, kw in cases:
                t0 = time.perf_counter()
                with xr.open_dataset(os.path.abspath(path), chunks={"time": 100}, **kw) as ds:
                    ds["TEMP"].mean("time").compute()
                times[name].append(time.perf_counter() - t0)
    return {name: statistics.median(t[1:]) for name, t in times.items()}


REDUCE = """
import resource, sys, xarray as xr
ds = xr.open_dataset(sys.argv[1], engine="xminy", chunks={})
mean = ds["TEMP"].mean("time").compute(scheduler="threads", num_workers=2)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, float(mean.mean()))
"""


def reduce_peak(path, data_limit=None):
    def limit():
        if data_limit:
            resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit))
    done = subprocess.run([sys.executable, "-c", REDUCE, path], capture_output=True, text=True, preexec_fn=limit)
    if done.returncode != 0:
        return f"failed: {done.stderr.strip().splitlines()[-1]}"
    return f"{int(done.stdout.split()[0]):>10} KiB"


def main():
    folder, runs = sys.argv[1], int(sys.argv[2])
    os.chdir(folder)
    fields = int(xr.open_dataset("d0_1.rec", engine="xminy", mask_and_scale=False).attrs["xminy_record_file"])
    print(f"load: {fields} fields of 256 x 255, median of {runs} warm runs")
    netcdf = load_seconds("d0_1.nc", runs)
    print(f"{'case':<34} {'s':>8} {'vs netCDF':>10}")
    print(f"{'xarray, netCDF (rec2nc output)':<34} {netcdf:8.3f} {1.0:10.2f}")
    for name, kw in (("xminy engine, density 0", {}), ("xminy engine, density 4", {})):
        path = "d0_1.rec" if "0" in name.split()[-1] else "d4_1.rec"
        t = load_seconds(path, runs, engine="xminy", **kw)
        print(f"{name:<34} {t:8.3f} {t / netcdf:10.2f}")

    print("time mean on a LocalCluster of 2 worker processes, chunks of 100 fields")
    means = cluster_mean_seconds(runs)
    reference = means["xarray, netCDF-4"]
    for name, t in means.items():
        print(f"{name:<34} {t:8.3f} {t / reference:10.2f}")

    print("dask reduction (time mean, chunks={}: the engine's preferred chunks, 2 threads): peak resident memory")
    base = os.path.getsize("d0_1.rec")
    for copies in (1, 4, 8):
        path = "d0_1.rec" if copies == 1 else f"d0_x{copies}.rec"
        if copies > 1:
            repeated("d0_1.rec", path, copies)
        print(f"{path:<12} {copies * base / 1e6:8.0f} MB {reduce_peak(path)}")
    limit = 4 * base
    print(f"{path:<12} {8 * base / 1e6:8.0f} MB {reduce_peak(path, limit)}  (data limited to {limit / 1e6:.0f} MB)")


if __name__ == "__main__":
    main()
