"""The numcodecs codec "xminy.record": a record of a record file, as it
lies in the file from its label record to its data record's trailing
marker (or, in sets made before, to the end of its data payload),
decoded by the library's own codec into its values (the same doubles as
the family's getfld2 gives, bit for bit, at every density).

Reference sets (xminy.references) name it for variables whose records are
packed or of density 1; records of density 0 are plain big-endian doubles
and need no codec. numcodecs finds it through the package's entry point,
so any process that has xminy installed (a dask worker, say) decodes them.
"""

from __future__ import annotations

import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ndarray_copy

from . import _records


class RecordCodec(Codec):
    """Decodes a whole record (label record, then data record) into its
    values, little-endian doubles; an empty chunk (a place no record fills)
    into `values` fill values. Record files are written by the tools
    (xminy, nc2rec, xminy.to_rec): encoding is refused."""

    codec_id = "xminy.record"

    def __init__(self, values: int | None = None, missing: str | None = None):
        # The setting comes from a reference set, which anyone may write: a
        # count no record can hold is refused before it asks for memory.
        if values is not None and (isinstance(values, bool) or not isinstance(values, int)
                                   or not 0 <= values <= _records.field_values):
            raise ValueError(f"the xminy.record codec's values is a count of a record's values, 0 to "
                             f"{_records.field_values}, not {values!r}")
        # Sets that name `missing` mark a place without a record by that
        # chunk: an empty chunk is then a range that read nothing (a file
        # cut short), refused. Earlier sets left such places empty.
        if missing is not None and (not isinstance(missing, str) or not missing or values is None):
            raise ValueError(f"the xminy.record codec's missing is the text of a chunk that marks a place without a "
                             f"record, given with values, not {missing!r}")
        self.values = values
        self.missing = missing

    def encode(self, buf):
        raise NotImplementedError("the xminy.record codec only reads: record files are written by the tools "
                                  "(xminy, nc2rec, xminy.to_rec)")

    def get_config(self):
        config = {"id": self.codec_id, "values": self.values}
        if self.missing is not None:
            config["missing"] = self.missing
        return config

    def decode(self, buf, out=None):
        data = ensure_contiguous_ndarray(buf).view(np.uint8)
        if self.missing is not None and data.size == 0:
            raise ValueError("an empty chunk where a record was named: its range read nothing (the file is cut "
                             "short, or the server sent nothing)")
        if self.missing is not None and data.size == len(self.missing) and \
                data.tobytes() == self.missing.encode("ascii", "replace"):
            data = data[:0]
        if data.size == 0:
            if self.values is None:
                raise ValueError("an empty chunk, and the codec's configuration does not say how many values it holds")
            if out is not None and np.asarray(out).size != self.values:
                raise ValueError(f"an empty chunk of {self.values} values handed an array of {np.asarray(out).size}")
            values = np.full(self.values, _records.fill_value)
        elif out is not None and isinstance(out, np.ndarray):
            # Straight into Zarr's chunk where it is one of doubles of the
            # record's size; a chunk of another shape is refused there.
            dest = out.reshape(-1) if out.flags.c_contiguous else out
            if dest.dtype == np.float64 and dest.flags.c_contiguous and dest.flags.writeable:
                _records.decode_framed(data, dest)
                return out
            values = _records.decode_framed(data)
        else:
            values = _records.decode_framed(data)
        if out is None:
            return values
        return ndarray_copy(values, out)
