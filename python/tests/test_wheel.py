"""The package as pip installs it from the source tree: built into a wheel
by the tree's backend, installed into a folder of its own, and used by a
process that knows nothing of the build (no build folder on its path, no
tool on its search path)."""

import os
import subprocess
import sys

import pytest

from conftest import sample, tool

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def test_a_pip_installed_package_writes_and_decodes_on_its_own(tmp_path):
    tool("nc2rec")  # the bridge is part of this build: the wheel must carry it
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip("pip is not installed for " + sys.executable)
    # The wheel is built without the sanitizers' run-time of a sanitizer
    # build's tests: the compilers it runs are not instrumented.
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "PYTHONPATH") and not k.startswith("XMINY_TEST_")}
    env["XMINY_WHEEL_BUILD"] = str(tmp_path / "build")
    built = subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
                            "-w", str(tmp_path / "wheel"), root], capture_output=True, text=True, env=env)
    assert built.returncode == 0, built.stderr
    (wheel,) = (tmp_path / "wheel").iterdir()
    installed = subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-deps", "--target",
                                str(tmp_path / "site"), str(wheel)], capture_output=True, text=True, env=env)
    assert installed.returncode == 0, installed.stderr
    for name in ("nc2rec", "rec2nc"):
        assert os.access(tmp_path / "site" / "xminy" / "bin" / name, os.X_OK), name

    (tmp_path / "s.rec").write_bytes(sample(0))
    env.update(PYTHONPATH=str(tmp_path / "site"), PATH="/usr/bin:/bin")
    # The codec is found by its entry point in a process that never imports
    # xminy; to_rec runs the nc2rec the package carries.
    script = (
        "import numcodecs, xarray as xr\n"
        "codec = numcodecs.get_codec({'id': 'xminy.record', 'values': 4})\n"
        "print(type(codec).__module__)\n"
        "import xminy\n"
        "ds = xr.open_dataset('s.rec', engine='xminy')\n"
        "xminy.to_rec(ds, 'back.rec', density=None)\n"
        "print(open('back.rec', 'rb').read() == open('s.rec', 'rb').read(), xminy.__file__.startswith(%r))\n"
        % str(tmp_path / "site"))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "xminy._codec\nTrue True\n"
