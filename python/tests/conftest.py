"""Record files written byte by byte from the format's rules, and the
build's tools, for the package's tests."""

import os
import struct
import subprocess

import numpy as np
import pytest


def tool(name):
    path = os.environ.get(f"XMINY_TEST_{name.upper()}")
    if not path:
        pytest.skip(f"{name} is not part of this build")
    return path


def run(*command, cwd=None, check=True):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, cwd=cwd)
    if check and done.returncode != 0:
        raise AssertionError(f"{command} ended with {done.returncode}:\n{done.stdout}\n{done.stderr}")
    return done


def frame(payload):
    return struct.pack(">I", len(payload)) + payload + struct.pack(">I", len(payload))


def label(kind, step, name, level, ilg, ilat, word7=0, npack=0):
    def text(code):
        return (code if isinstance(code, bytes) else code.encode("ascii")).ljust(4) + b"    "
    words = [step, level, ilg, ilat, word7, npack]
    ints = [struct.pack(">q", w & 0xFFFFFFFF) for w in words]
    return frame(text(kind) + ints[0] + text(name) + ints[1] + b"".join(ints[2:]))


def field(kind, step, name, level, values, ilg, ilat, npack=0, word7=0):
    """A field at density 0 or 1 (values as IEEE doubles, big-endian; at
    density 1 a negative zero is stored as zero)."""
    v = np.asarray(values, dtype=">f8").copy()
    if npack == 1:
        v[(v == 0) & np.signbit(v)] = 0.0
    return label(kind, step, name, level, ilg, ilat, word7, npack) + frame(v.tobytes())


def text_field(name, text):
    data = text.encode("ascii").ljust(80)[:80]
    return label("LABL", 0, name, 1, 10, 1) + frame(data)


def sample(density=0, nan=True):
    """A file of every layout rec2nc makes: TEMP on 3 steps x 2 levels
    (one place missing, a NaN), a SPEC field, a FOUR field, a name with few
    records (a list), a record that comes again to its place, and text."""
    rng = np.random.default_rng(7)
    out = b""
    for step in (0, 6, 12):
        for level in (850, 500):
            if (step, level) == (12, 850):
                continue
            values = 250.0 + rng.standard_normal(8 * 4)
            if nan and (step, level) == (6, 500):
                values[3] = np.nan
            out += field("GRID", step, "TEMP", level, values, 8, 4, density)
    out += text_field("INFO", "SAMPLE FILE FOR THE PACKAGE")
    for step in (0, 6):
        out += field("SPEC", step, "VORT", 500, rng.standard_normal(2 * 5 * 3), 5, 3, density, word7=2)
    out += field("FOUR", 0, "FOUR", 1, rng.standard_normal(2 * 4 * 2), 4, 2, density)
    for step, level in ((3, 1), (9, 2)):
        out += field("GRID", step, "PS", level, 1000.0 + rng.standard_normal(8 * 4), 8, 4, density)
    out += field("GRID", 0, "TEMP", 850, 260.0 + rng.standard_normal(8 * 4), 8, 4, density)  # again
    return out


@pytest.fixture
def folder(tmp_path):
    return tmp_path


def record_table(ds):
    """The record table of a dataset of the engine or of rec2nc's netCDF:
    every record's label words and slot words, unfolded from its runs."""
    import xminy
    return xminy._records.table_rows(np.asarray(ds.attrs["xminy_record_table"], dtype=np.int32),
                                     int(ds.attrs["xminy_record_file"]))
