"""Record files of gridded model output in Python.

    xr.open_dataset("run.rec", engine="xminy")   # as rec2nc would write it, lazily
    xminy.to_rec(dataset, "out.rec", density=0)   # as nc2rec writes it
    python3 -m xminy run.rec                      # lists it as reclist does
    xminy.references("https://host/run.rec")      # a Zarr store of its records where they lie
    xminy.open_references(refs, chunks={})        # that store in xarray, a failed range an error
"""

import sys as _sys

try:
    import numpy as _numpy  # noqa: F401
    import xarray as _xarray  # noqa: F401
except ImportError as _missing:
    raise ImportError(
        f"the xminy package needs {_missing.name} in the Python that imports it ({_sys.executable}); install it "
        f"there (python3 -m pip install {_missing.name}), or use the Python the package was built for "
        f"(docs/python.md says how)") from _missing

from ._convert import ConversionError, ConversionWarning, to_rec
from ._engine import RecordBackendEntrypoint, open_records
from ._records import Reader, RecordError
from ._references import open_references, references

try:
    # The codec of reference sets, for processes that find no entry points
    # (a package put on the path by hand).
    import numcodecs as _numcodecs
    from ._codec import RecordCodec
    _numcodecs.register_codec(RecordCodec)
except ImportError:
    pass

from ._paths import version as __version__

__all__ = ["__version__", "ConversionError", "ConversionWarning", "Reader", "RecordBackendEntrypoint", "RecordError",
           "open_records", "open_references", "references", "to_rec"]
