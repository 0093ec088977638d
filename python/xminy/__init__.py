"""Record files of gridded model output in Python.

    xr.open_dataset("run.rec", engine="xminy")   # as rec2nc would write it, lazily
    xminy.to_rec(dataset, "out.rec", density=0)   # as nc2rec writes it
    python3 -m xminy run.rec                      # lists it as reclist does
"""

from ._convert import ConversionError, to_rec
from ._engine import RecordBackendEntrypoint, open_records
from ._records import Reader, RecordError

from ._paths import version as __version__

__all__ = ["__version__", "ConversionError", "Reader", "RecordBackendEntrypoint", "RecordError", "open_records", "to_rec"]
