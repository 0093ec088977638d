"""python3 -m xminy FILE.rec: the records of a file, listed as reclist lists
them: each label line, then the minimum, maximum, mean and density of a
field's values or the text of a text record, then the count line.

python3 -m xminy refs FILE_OR_URL... -o FILE.json: the reference set of the
record files (one after the other along time), for Zarr and fsspec."""

from __future__ import annotations

import os
import sys

from . import _records


def main(argv: list[str] | None = None) -> int:
    """Lists the record file named in `argv` (default: the command line) as
    reclist does; returns the exit status."""
    args = sys.argv[1:] if argv is None else argv
    if args and args[0] == "refs":
        return refs(args[1:])
    if len(args) != 1 or args[0] in ("-h", "--help"):
        print("usage: python3 -m xminy FILE.rec\nLists every record of the record file as reclist does.",
              file=sys.stderr)
        return 0 if args and args[0] in ("-h", "--help") else 2
    path = args[0]
    if "://" in path:
        # The lister reads local files; the engine and reference sets read URLs.
        print(f"xminy: \"{path}\" is a URL, which python3 -m xminy does not list: open it with "
              f"xr.open_dataset(URL, engine=\"xminy\"), or make its reference set with python3 -m xminy refs URL "
              f"-o OUT.json", file=sys.stderr)
        return 1
    try:
        reader = _records.Reader(path)
    except OSError as e:
        print(f"xminy: \"{path}\" cannot be listed: {e.strerror}", file=sys.stderr)
        return 1
    if len(reader) == 0:
        what = _records.not_a_record_file(reader.path)
        if what:
            # As reclist: a file of another kind is said, not listed as empty.
            print(f"xminy: \"{path}\" holds no record: {what}", file=sys.stderr)
            return 1
    labels = reader.labels()
    # The lines are the labels' bytes, as reclist prints them, whatever they
    # hold.
    out = sys.stdout.buffer
    for i in range(len(reader)):
        label = labels[i]
        out.write(_records.label_line(label) + b"\n")
        values = reader.read(i)
        if _is_text(label[0]):
            out.write(_records.text_line(values) + b"\n")
        else:
            out.write(_records.summary_line(values, abs(int(label[7]))).encode() + b"\n")
    out.write(_records.count_line(len(reader), "LISTED").encode() + b"\n")
    out.flush()
    if reader.ending == "cut":
        print(f"xminy: \"{path}\": {reader.why}: it was cut short or is still being written; the rest of the "
              "file was not read", file=sys.stderr)
        return 1
    elif reader.why:
        print(f"xminy: \"{path}\": {reader.why}; the rest of the file was not read", file=sys.stderr)
    elif reader.ending == "bad":
        print(f"xminy: \"{path}\": {reader.why}; the rest of the file was not read", file=sys.stderr)
        return 1
    return 0


def refs(args: list[str]) -> int:
    """python3 -m xminy refs FILE... -o OUT.json [--grid G] [--time-units U]
    [--calendar C]: writes the reference set whole, or leaves OUT as it was."""
    import argparse
    import json

    parser = argparse.ArgumentParser(prog="python3 -m xminy refs",
                                     description="Writes the fsspec reference set of record files (many: along "
                                                 "time), for xminy.open_references(\"OUT.json\"), which checks "
                                                 "every file and read (Zarr's plain reference:// path fills a "
                                                 "chunk that cannot be read with fill values).")
    parser.add_argument("files", nargs="+", metavar="FILE_OR_URL")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.json")
    parser.add_argument("--grid", choices=("gaussian", "regular"))
    parser.add_argument("--time-units")
    parser.add_argument("--calendar")
    options = parser.parse_args(args)
    from . import references
    try:
        made = references(options.files if len(options.files) > 1 else options.files[0], grid=options.grid,
                          time_units=options.time_units, calendar=options.calendar)
    except (OSError, ValueError) as e:
        said = f"\"{e.filename}\": {e.strerror}" if isinstance(e, OSError) and e.filename and e.strerror else e
        print(f"xminy refs: {said}", file=sys.stderr)
        return 1
    except MemoryError:
        print("xminy refs: the memory the reference set needs could not be had (a limit such as ulimit -v, or a "
              "machine whose memory is full); nothing was written", file=sys.stderr)
        return 1
    # Whole or not at all, claimed and put in place as the tools put theirs.
    from ._convert import ConversionError, write_whole
    text = json.dumps(made).encode("utf-8")
    try:
        write_whole(options.output, options.output, lambda f: f.write(text))
    except ConversionError as e:
        print(f"xminy refs: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"xminy refs: \"{options.output}\" could not be written: {e.strerror or e}; nothing was written",
              file=sys.stderr)
        return 1
    return 0



def _is_text(kind):
    return int(kind).to_bytes(4, "little", signed=True) in (b"LABL", b"CHAR")


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
    except OSError as e:
        # The listing could not be written (a full disk, /dev/full).
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        print(f"xminy: the listing could not be written: {e.strerror}", file=sys.stderr)
        sys.exit(1)
