"""The build backend of the Python package (PEP 517), in the tree.

pip calls build_wheel(); the wheel is made from the package as this tree's
CMake builds it (python/CMakeLists.txt) for the interpreter running pip:
configured in build/python-<tag>/ under the source tree (or XMINY_WHEEL_BUILD),
then the package's folder, nc2rec and rec2nc (when netCDF is found), a
dist-info and the recplot entry point zipped as a wheel. No network is used
and nothing but the standard library is imported.
"""

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import zipfile

_root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def _version():
    with open(os.path.join(_root, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(xminy\b[^)]*VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("the project's version is not in CMakeLists.txt")
    return found.group(1)


def _tag():
    impl = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{impl}-{impl}-{platform}"


def _dist_info_files(version, tag):
    """The dist-info's files: python/dist-info/ holds the package's metadata
    once, for the CMake build, the Debian package and this wheel alike."""
    files = {}
    folder = os.path.join(_root, "python", "dist-info")
    for name in ("METADATA", "entry_points.txt", "top_level.txt"):
        with open(os.path.join(folder, name + ".in"), encoding="utf-8") as f:
            files[name] = f.read().replace("@PROJECT_VERSION@", version)
    files["WHEEL"] = f"Wheel-Version: 1.0\nGenerator: xminy_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
    return files


def _build_package(tag):
    """The package folder as CMake makes it for this interpreter."""
    build = os.environ.get("XMINY_WHEEL_BUILD") or os.path.join(_root, "build", "python-" + tag)
    configure = ["cmake", "-S", _root, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DXMINY_TESTS=OFF",
                 "-DXMINY_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"]
    for command in (configure, ["cmake", "--build", build, "--target", "_records"]):
        print("xminy_build:", " ".join(command), file=sys.stderr)
        done = subprocess.run(command, stdout=sys.stderr)
        if done.returncode != 0:
            raise RuntimeError(f"{command[0]} failed; the build needs CMake, a C++20 compiler, pybind11's headers "
                               f"(Debian: pybind11-dev) and the headers of {sys.executable}")
    # to_rec runs nc2rec, the engine's like= rec2nc: the wheel carries the
    # ones of this build when the bridge is built (netCDF found); otherwise
    # they are looked for on the search path, and a missing one is said.
    targets = subprocess.run(["cmake", "--build", build, "--target", "help"], capture_output=True, text=True).stdout
    tools = {}
    for name in ("nc2rec", "rec2nc"):
        # Make lists targets as "... nc2rec", Ninja as "nc2rec: phony".
        if re.search(rf"^(\.\.\. )?{name}(:|$)", targets, re.M):
            subprocess.run(["cmake", "--build", build, "--target", name], stdout=sys.stderr, check=True)
            tools[name] = os.path.join(build, name)
    if not tools:
        print("xminy_build: nc2rec and rec2nc are left out of the wheel (the netCDF-C library was not found: apt-get "
              "install libnetcdf-dev, then install again); xminy.to_rec and like= will look for them on the search "
              "path", file=sys.stderr)
    return os.path.join(build, "python-package", "xminy"), tools


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version = _version()
    name = f"xminy-{version}.dist-info"
    folder = os.path.join(metadata_directory, name)
    os.makedirs(folder, exist_ok=True)
    for file, text in _dist_info_files(version, _tag()).items():
        with open(os.path.join(folder, file), "w", encoding="utf-8") as f:
            f.write(text)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version, tag = _version(), _tag()
    package, tools = _build_package(tag)
    wheel_name = f"xminy-{version}-{tag}.whl"
    dist_info = f"xminy-{version}.dist-info"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        def add(name, data):
            wheel.writestr(name, data)
            records.append(_record_line(name, data))

        for entry in sorted(os.listdir(package)):
            path = os.path.join(package, entry)
            if entry in ("__pycache__", "_paths.py") or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                add(f"xminy/{entry}", f.read())
        # The build's _paths.py names the build tree; the wheel's names the
        # tools it carries, beside the package wherever pip puts it.
        add("xminy/_paths.py", ("# Made by the build: where the tools are, from this folder.\n"
                                f"tools = \"bin\"\nrelative = True\nversion = \"{version}\"\n"
                                f"guide = {os.path.join(_root, 'docs', 'python.md')!r}\n").encode())
        for name, built in sorted(tools.items()):
            with open(built, "rb") as f:
                data = f.read()
            # Executable once installed: pip keeps the mode bits of an entry.
            info = zipfile.ZipInfo(f"xminy/bin/{name}", date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o100755 << 16)
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            records.append(_record_line(f"xminy/bin/{name}", data))
        for file, text in _dist_info_files(version, tag).items():
            add(f"{dist_info}/{file}", text.encode())
        records.append(f"{dist_info}/RECORD,,")
        wheel.writestr(f"{dist_info}/RECORD", "\n".join(records) + "\n")
    return wheel_name
