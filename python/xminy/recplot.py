"""recplot: a quick look at one field of a record file, as a map.

    recplot FILE.rec [--name N] [--step S] [--level L] [--grid gaussian|regular] [-o out.png]
    recplot FILE.rec --like FILE.nc [--name N] [--time DATE] [--level L] [-o out.png]

The first record that matches the name, step and level given (the first
field of reals when none is) is drawn as an image, rows south to north,
titled with its name, step, level and kind; a field of both signs (an
anomaly) in a diverging map centred on zero. A complex field ("SPEC",
"FOUR") is drawn as the magnitude of its coefficients. With --grid the axes are latitude and
longitude in degrees (no coastlines). Without -o the plot is shown in a
window, or, where there is no display, written to FILE.png (FILE's name
without its suffix) in the current folder, and its name printed.

With --like, the netCDF file the records came from (the one nc2rec read)
gives the field its variable's name and units, its dates and its levels in
their units, as rec2nc --like gives them: --time takes a date as cdo users
type it (2002-07, 2002-07-15), --level a level in its coordinate's units,
or in hPa where they are Pa (850 for 85000 Pa), and the title says the
name, the date, the level and the units.
"""

import argparse
import os
import sys

import numpy as np

from . import _records


def _code(word):
    return int(word).to_bytes(4, "little", signed=True).decode("latin-1")


def _choose(reader, labels, name, step, level):
    for i in range(len(reader)):
        kind, nstep, rname, rlevel = _code(labels[i][0]), int(labels[i][1]), _code(labels[i][2]), int(labels[i][3])
        if kind in ("LABL", "CHAR") or reader.values(i) == 0:
            continue
        if name is not None and rname.rstrip(" ") != name.rstrip(" "):
            continue
        if step is not None and nstep != step:
            continue
        if level is not None and rlevel != level:
            continue
        return i
    return None


def main(argv: "list[str] | None" = None) -> int:
    """recplot's command line (`argv`, default the process's): draws the field
    asked for and returns the exit status."""
    parser = argparse.ArgumentParser(prog="recplot", description="Draws one field of a record file as a map.")
    parser.add_argument("file", help="the record file")
    parser.add_argument("--name", help="the field's name (its four characters, trailing blanks optional)")
    parser.add_argument("--step", type=int, help="the field's time step")
    parser.add_argument("--level", type=float, help="the field's level (with --like: in its units, or hPa for Pa)")
    parser.add_argument("--grid", choices=("gaussian", "regular"), help="latitude and longitude axes of that grid")
    parser.add_argument("-o", "--output", help="the image to write (PNG, PDF or SVG by its suffix)")
    parser.add_argument("--like", metavar="FILE.nc", help="the netCDF file the records came from: names, dates, levels")
    parser.add_argument("--time", help="with --like: the date of the field, e.g. 2002-07 or 2002-07-15")
    args = parser.parse_args(argv)
    if args.time is not None and not args.like:
        print("recplot: --time needs --like FILE.nc: a record file's steps hold no dates", file=sys.stderr)
        return 2
    if args.output:
        problem = _output_problem(args.output)
        if problem:
            print(f"recplot: {problem}; nothing was drawn", file=sys.stderr)
            return 1

    if args.like:
        try:
            chosen = _like_field(args)
        except (OSError, ValueError, KeyError) as e:
            print(f"recplot: {e}", file=sys.stderr)
            return 1
        return _draw_like(args, *chosen)
    try:
        reader = _records.Reader(args.file)
    except OSError as e:
        print(f"recplot: \"{args.file}\" cannot be read: {e.strerror}", file=sys.stderr)
        return 1
    labels = reader.labels()
    index = _choose(reader, labels, args.name, args.step, args.level)
    if index is None:
        wanted = ", ".join(f"{k} {v}" for k, v in (("name", args.name), ("step", args.step), ("level", args.level))
                           if v is not None)
        print(f"recplot: \"{args.file}\" holds no field of reals" + (f" with {wanted}" if wanted else ""),
              file=sys.stderr)
        return 1

    return _draw(args, labels[index], reader.read(index))


def _like_field(args):
    """The field asked for, through the dataset rec2nc --like gives of the
    records: (values, latitudes, longitudes, title, units)."""
    import xarray as xr
    ds = xr.open_dataset(args.file, engine="xminy", like=args.like)
    names = [n for n, v in ds.data_vars.items() if v.ndim >= 2]
    if args.name is not None:
        wanted = args.name.rstrip(" ")
        names = [n for n in names if n == wanted or ds[n].attrs.get("xminy_name", "").rstrip(" ") == wanted]
    if not names:
        raise ValueError(f"\"{args.file}\" holds no field" + (f" named {args.name}" if args.name else ""))
    var = ds[names[0]]
    lat_dim, lon_dim = var.dims[-2], var.dims[-1]
    said = []
    # A field on one level has it as a scalar coordinate (rec2nc's NAME_level,
    # CMIP's height).
    scalar = [c for c in var.coords if var[c].ndim == 0 and var[c].attrs.get("axis") == "Z"]
    level_dim = False
    for dim in var.dims[:-2]:
        coord = var[dim] if dim in var.coords else None
        is_time = coord is not None and (np.issubdtype(coord.dtype, np.datetime64) or coord.dtype == object)
        if is_time:
            if args.time is not None:
                picked = var.sel({dim: args.time})
                if dim in picked.dims and picked.sizes[dim] == 0 or picked.size == 0:
                    raise ValueError(f"\"{args.file}\" holds no step of {names[0]} at {args.time}")
                var = picked.isel({dim: 0}) if dim in picked.dims else picked
            elif args.step is not None:
                var = var.isel({dim: args.step})
            else:
                var = var.isel({dim: 0})
            said.append(str(np.datetime_as_string(var[dim].values, unit="D")) if np.issubdtype(var[dim].dtype, np.datetime64)
                        else str(var[dim].values))
            continue
        level_dim = True
        if args.level is not None and coord is not None:
            units = coord.attrs.get("units", "")
            values = np.asarray(coord.values, dtype=float)
            tries = [args.level] + ([args.level * 100] if units == "Pa" else [])
            hit = next((t for t in tries if np.any(np.isclose(values, t))), None)
            if hit is None:
                raise ValueError(f"{names[0]} has no level {args.level:g} (its {dim} holds "
                                 f"{', '.join(f'{v:g}' for v in values)} {units})".rstrip() + ")")
            var = var.sel({dim: values[np.isclose(values, hit)][0]})
        else:
            var = var.isel({dim: 0})
        level = float(var[dim].values) if dim in var.coords else None
        if level is not None:
            units = var[dim].attrs.get("units", "")
            said.append(f"{level / 100:g} hPa" if units == "Pa" else f"{level:g} {units}".strip())
    # The level asked for of a field on one level must be that one.
    if scalar and not level_dim:
        coord = var[scalar[0]]
        level, level_units = float(coord.values), coord.attrs.get("units", "")
        if args.level is not None and not any(np.isclose(level, t) for t in
                                              [args.level] + ([args.level * 100] if level_units == "Pa" else [])):
            raise ValueError(f"{names[0]} has no level {args.level:g} (it is on one level, its {scalar[0]} "
                             f"{level:g}{' ' + level_units if level_units else ''})")
        said.append(f"{level / 100:g} hPa" if level_units == "Pa" else f"{level:g} {level_units}".strip())
    units = var.attrs.get("units", "")
    title = ", ".join([var.attrs.get("long_name", names[0])] + said) + (f" ({units})" if units else "")
    lat = np.asarray(var[lat_dim].values) if lat_dim in var.coords else np.arange(var.sizes[lat_dim])
    lon = np.asarray(var[lon_dim].values) if lon_dim in var.coords else np.arange(var.sizes[lon_dim])
    values = np.asarray(var.values, dtype=float)
    ds.close()
    return values, lat, lon, title, units


def _draw_like(args, values, lat, lon, title, units) -> int:
    import matplotlib
    if args.output or not os.environ.get("DISPLAY"):
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    field = np.ma.masked_invalid(values)
    figure, axes = plt.subplots(figsize=(9, 4.8))
    image = axes.pcolormesh(lon, lat, field, shading="nearest", **_colours(field))
    axes.set_xlabel("longitude")
    axes.set_ylabel("latitude")
    figure.colorbar(image, ax=axes, label=units or None)
    axes.set_title(title, fontsize=10)
    figure.tight_layout()
    return _show_or_save(figure, args)


def _show_or_save(figure, args) -> int:
    """The figure in a window, or written to -o (where there is no display,
    to FILE.png in the current folder, said)."""
    import matplotlib.pyplot as plt
    output = args.output
    if output is None and not os.environ.get("DISPLAY"):
        output = os.path.splitext(os.path.basename(args.file))[0] + ".png"
        print(f"recplot: no display; the plot is in {output}", file=sys.stderr)
    if output:
        return _save(figure, output)
    plt.show()
    return 0


def _format(output):
    return os.path.splitext(output)[1][1:].lower()


def _output_problem(output):
    """Why the image `output` cannot be written, in words, or None: asked
    before the record is read, so that a typo costs nothing."""
    from matplotlib.backend_bases import FigureCanvasBase
    formats = FigureCanvasBase.get_supported_filetypes()
    suffix = _format(output)
    if suffix not in formats:
        known = ", ".join(sorted(formats))
        said = f"its suffix \".{suffix}\"" if suffix else "it has no suffix"
        return f"the image \"{output}\" cannot be written: {said} names no image format ({known})"
    folder = os.path.dirname(output) or "."
    if not os.path.isdir(folder):
        return f"the image \"{output}\" cannot be written: the folder \"{folder}\" does not exist"
    return None


def _save(figure, output):
    """Writes the image whole or not at all, as the tools write their
    outputs: claimed, drawn under a hidden name beside it, and put in place
    (a link stays a link, an earlier image's mode is kept)."""
    from ._convert import ConversionError, write_whole
    try:
        write_whole(output, output, lambda f: figure.savefig(f, dpi=110, format=_format(output)))
    except ConversionError as e:
        print(f"recplot: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"recplot: the image \"{output}\" could not be written: {e.strerror or e}; nothing was written",
              file=sys.stderr)
        return 1
    return 0


def _colours(field) -> dict:
    """How a field is coloured: a field of both signs (an anomaly, a
    difference) by a diverging map centred on zero, as ncview and Panoply
    choose; any other by a sequential one over its range."""
    values = np.ma.masked_invalid(field)
    if values.count() and values.min() < 0 < values.max():
        reach = float(max(-values.min(), values.max()))
        return {"cmap": "RdBu_r", "vmin": -reach, "vmax": reach}
    return {"cmap": "viridis"}


def _title(label) -> str:
    """The field in words: its name, step, level, kind and shape."""
    kind, name = _code(label[0]), _code(label[2]).rstrip(" ")
    return (f"{name}, step {int(label[1])}, level {int(label[3])}  "
            f"({kind} {abs(int(label[4]))} x {abs(int(label[5]))}, density {int(label[7])})")


def _draw(args: argparse.Namespace, label, values: np.ndarray) -> int:
    """The field of `label` as a map: on the grid's axes when one is named,
    by row and point otherwise; complex kinds by their magnitude. Returns the
    exit status."""
    import matplotlib
    if args.output or not os.environ.get("DISPLAY"):
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    kind = _code(label[0])
    ny, nx = abs(int(label[5])), abs(int(label[4]))
    complex_kind = kind in ("SPEC", "FOUR")
    if complex_kind:
        pairs = values.reshape(ny, nx, 2)
        field = np.hypot(pairs[..., 0], pairs[..., 1])
    else:
        field = values.reshape(ny, nx)
    field = np.ma.masked_invalid(field)

    figure, axes = plt.subplots(figsize=(9, 4.8))
    if args.grid and not complex_kind:
        lat = np.asarray(_records.latitudes(ny, args.grid))
        lon = np.asarray(_records.longitudes(nx))
        image = axes.pcolormesh(lon, lat, field, shading="nearest", **_colours(field))
        axes.set_xlabel("longitude (degrees east)")
        axes.set_ylabel("latitude (degrees north)")
    else:
        image = axes.imshow(field, origin="lower", aspect="auto", interpolation="nearest", **_colours(field))
        axes.set_xlabel("coefficient" if complex_kind else "point")
        axes.set_ylabel("row" if not complex_kind else "row of coefficients")
    figure.colorbar(image, ax=axes, label="magnitude" if complex_kind else None)
    axes.set_title(_title(label), fontsize=10)
    figure.tight_layout()
    return _show_or_save(figure, args)


if __name__ == "__main__":
    sys.exit(main())
