"""to_rec: a dataset written as a record file, through nc2rec's mapping."""

import contextlib
import errno
import os
import resource
import shutil
import subprocess
import tempfile
import threading
import warnings

from . import _paths


# The netCDF and HDF5 libraries under xarray's writer are not safe for two
# files written at once from threads of one process (seen: a crash inside
# HDF5 with four threads calling to_rec); one write at a time.
_netcdf_write = threading.Lock()


class ConversionError(RuntimeError):
    """nc2rec refused the dataset or failed; the message is its sentence."""


def tool(name: str) -> str:
    """The path of one of the family's tools: beside this package's build
    or installation, else on the search path."""
    folder = _paths.tools
    if _paths.relative:
        folder = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), folder))
    path = os.path.join(folder, name)
    if os.access(path, os.X_OK):
        return path
    found = shutil.which(name)
    if found is None:
        raise FileNotFoundError(
            f"{name} is not installed: it is built with the netCDF-C library (Debian: libnetcdf-dev); install that "
            f"and build again (cmake --build --preset release, or python3 -m pip install --no-build-isolation . "
            f"again, which then carries {name} in the package), put a built {name} on the search path, or install "
            f"the Debian package xminy-netcdf")
    return found


class ConversionWarning(UserWarning):
    """nc2rec wrote the record file but said something on the way: a
    variable it left out, a record table it did not trust."""


def _run_to_its_end(command, cwd):
    """Runs `command` to its end and returns (status, listing, sentences).
    If the caller is interrupted meanwhile (Ctrl-C, a notebook's interrupt),
    the tool is asked to end as it does on Ctrl-C (SIGTERM), which removes
    its unfinished output, and is waited for before the interrupt goes on."""
    # The tool ends with this process, however this one ends (even killed).
    env = dict(os.environ, XMINY_END_WITH_PARENT=str(os.getpid()))
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd,
                          env=env) as child:
        try:
            out, err = child.communicate()
        except BaseException:
            child.terminate()
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            raise
    return child.returncode, out, err


def _file_size_limit():
    """The largest file this process may write (ulimit -f), or None."""
    soft, _ = resource.getrlimit(resource.RLIMIT_FSIZE)
    return None if soft == resource.RLIM_INFINITY else soft


def _remove_stale_scratch(folder, prefix=".to_rec."):
    """A scratch folder (named prefix, process id, a dot and more) whose
    process is gone (killed while it wrote the dataset) goes with the next
    call in the same folder."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        parts = name[len(prefix):].split(".", 1)
        if not name.startswith(prefix) or len(parts) < 2 or not parts[0].isdigit():
            continue
        pid = int(parts[0])
        try:
            os.kill(pid, 0)
            continue  # still running, or another user's
        except ProcessLookupError:
            pass
        except PermissionError:
            continue
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path) and os.stat(path).st_uid == os.getuid():
            shutil.rmtree(path, ignore_errors=True)


@contextlib.contextmanager
def _scratch_folder(folder):
    """A folder of this user's beside the output, removed at the end however
    the call ends. Where the tree walk that removes it cannot have a file
    descriptor (a low ulimit -n), its files are removed by name."""
    scratch = tempfile.mkdtemp(dir=folder, prefix=f".to_rec.{os.getpid()}.")
    try:
        yield scratch
    finally:
        try:
            shutil.rmtree(scratch)
        except OSError:
            names = {"dataset.nc", "out.rec"}
            try:
                names |= set(os.listdir(scratch))
            except OSError:
                pass
            for name in names:
                try:
                    os.unlink(os.path.join(scratch, name))
                except OSError:
                    pass
            try:
                os.rmdir(scratch)
            except OSError:
                pass


class _Claim:
    """An output claimed as the family's tools claim theirs (see
    _claimed_output): where the result goes, and how."""

    def __init__(self, target: str, fd: int, mode: int, stream: bool, created: bool):
        self.target, self.fd, self.mode, self.stream, self.created = target, fd, mode, stream, created
        self.done = False

    def put_in_place(self, made: str) -> None:
        """The finished file `made` as the output: renamed over a regular
        file with its mode, or copied into a pipe or a device as it goes."""
        if self.stream:
            with open(made, "rb") as f:
                os.set_blocking(self.fd, True)
                while chunk := f.read(1 << 20):
                    view = memoryview(chunk)
                    while view:
                        view = view[os.write(self.fd, view):]
        else:
            os.chmod(made, self.mode)
            os.replace(made, self.target)
        self.done = True


def _lock(fd: int) -> bool:
    """The whole file write-locked as the tools lock it (an open file
    description's lock, which theirs meet); False when another holds it. A
    file system without locks is written all the same."""
    import fcntl
    import struct
    try:
        if hasattr(fcntl, "F_OFD_SETLK"):
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        else:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except (BlockingIOError, PermissionError):
        return False
    except OSError:
        pass
    return True


@contextlib.contextmanager
def _claimed_output(path: str, given: str):
    """The output claimed before any work, as xminy, rec2nc and nc2rec claim
    theirs: the file a symbolic link names (the link stays a link), made
    empty now where there is none (and removed again unless the call puts a
    result in place), and locked, so that another run writing it at the
    same time is refused in words rather than one of the two lost; its
    mode kept; a pipe or a device written as it goes."""
    import stat
    target = os.path.realpath(path)
    created = False
    fd = -1
    # (Made by another run between the two calls: claimed as an earlier
    # file, which its lock then says whether that run still writes.)
    while fd < 0:
        try:
            try:
                fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
                # A FIFO no reader has opened yet: waited for, as a tool
                # writing it waits.
                fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY)
        except FileNotFoundError:
            try:
                fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                created = True
            except FileExistsError:
                continue
            except OSError as e:
                raise ConversionError(f"{given!r} could not be made ({e.strerror}); nothing was written") from None
        except OSError as e:
            raise ConversionError(f"{given!r} is not written ({e.strerror}); nothing was written") from None
    claim = None
    try:
        st = os.fstat(fd)
        stream = not stat.S_ISREG(st.st_mode)
        if not stream:
            folder = os.stat(os.path.dirname(target))
            me = os.geteuid()
            if folder.st_mode & stat.S_ISVTX and me != 0 and st.st_uid != me and folder.st_uid != me:
                raise ConversionError(f"{given!r} belongs to another user, in a folder whose sticky bit lets only a "
                                      "file's owner replace it, so it cannot be written whole; nothing was written")
            if not _lock(fd):
                raise ConversionError(f"{given!r} is being written by another run (xminy, nc2rec or to_rec) at this "
                                      "moment; nothing was written")
        claim = _Claim(target, fd, st.st_mode & 0o7777, stream, created)
        yield claim
    finally:
        if created and not (claim is not None and claim.done):
            try:
                if os.stat(target).st_ino == os.fstat(fd).st_ino:
                    os.unlink(target)
            except OSError:
                pass
        os.close(fd)


def write_whole(path: str, given: str, write) -> None:
    """The output `path` written whole or not at all, as every tool of the
    family writes its own: claimed first (_claimed_output: a symbolic link
    stays a link, the earlier file's mode is kept, another run writing it is
    refused in words), written by `write(f)` into a binary file of this
    user's beside the file it replaces, and put in place (a pipe or a device
    written as it goes). ConversionError says what stood against it; a
    failure of `write` (OSError included) leaves an earlier output as it
    was and no file behind."""
    with _claimed_output(os.path.abspath(path), given) as claim:
        folder = os.path.dirname(claim.target)
        if claim.stream and not os.access(folder, os.W_OK):
            folder = tempfile.gettempdir()
        fd, made = tempfile.mkstemp(prefix=f".{os.path.basename(claim.target)}.", dir=folder)
        try:
            with os.fdopen(fd, "wb") as f:
                write(f)
                f.flush()
                os.fsync(f.fileno())
            claim.put_in_place(made)
        finally:
            try:
                os.unlink(made)  # (renamed into place already, unless a stream took a copy or the write failed)
            except FileNotFoundError:
                pass


def to_rec(dataset: "xarray.Dataset", path: "str | os.PathLike", density: "int | None" = 0, strict: bool = False) -> str:
    """Writes `dataset` as the record file `path`, as nc2rec writes the same
    dataset saved as netCDF: a dataset opened by the xminy engine (or read
    from rec2nc's output) comes back as the records it was made from; any
    other becomes GRID fields. `density` is the packing density of every
    field (0 to 32; above 4 is lowered to 4); None keeps each record's own
    density where the dataset's record table gives it. The output is whole
    or absent: a refused dataset, or an interrupted call, leaves an earlier
    file of that name as it was. Refusals raise ConversionError with
    nc2rec's words. What nc2rec says beside a file it writes (a variable
    left out, say) comes as a ConversionWarning; with `strict`, as a
    ConversionError, and nothing is written. nc2rec's listing is returned."""
    if density is not None and (isinstance(density, bool) or not isinstance(density, int) or not 0 <= density <= 32):
        raise ValueError(f"density is a whole number from 0 to 32, not {density!r}")
    given = os.fspath(path)
    # nc2rec runs in the scratch folder: a relative output is the caller's.
    path = os.path.abspath(given)
    nc2rec = tool("nc2rec")
    # The output is claimed first, as the tools claim theirs; the netCDF
    # copy and nc2rec's output go beside it, where there is room for it, in
    # a folder of its own that only this user can enter; the output is put
    # in place once nothing stands against it.
    with contextlib.ExitStack() as held:
        claim = held.enter_context(_claimed_output(path, given))
        # Beside the file renamed over (a link's target), so that the rename
        # stays within its file system; for a pipe or a device, beside its
        # name where that folder takes files, else in the temporary folder.
        folder = os.path.dirname(claim.target)
        if claim.stream and not os.access(folder, os.W_OK):
            folder = tempfile.gettempdir()
        _remove_stale_scratch(folder)
        scratch = held.enter_context(_scratch_folder(folder))
        staged = os.path.join(scratch, "dataset.nc")
        made = os.path.join(scratch, "out.rec")
        limit = _file_size_limit()
        # The netCDF copy is the values and a header: room for the header,
        # its attributes and HDF5's own structures on top.
        if limit is not None and dataset.nbytes + dataset.nbytes // 100 + (1 << 16) > limit:
            # Refused before the netCDF library meets the limit: past it, HDF5
            # fails in ways that can end the interpreter when it exits.
            raise ConversionError(f"the dataset ({dataset.nbytes} bytes) is larger than the file size limit of this "
                                  f"process ({limit} bytes, ulimit -f); nothing was written to {given!r}")
        with _netcdf_write:
            try:
                dataset.to_netcdf(staged, format="NETCDF4")
            except (OSError, RuntimeError) as e:
                # Beneath netCDF-4 a full disk or a size limit is only "HDF
                # error": say which it likely was.
                free = shutil.disk_usage(scratch).free
                room = (f"the file size limit of this process is {limit} bytes (ulimit -f)" if limit is not None
                        else f"{free} bytes are free there")
                raise ConversionError(f"the dataset could not be written beside {given!r} for nc2rec ({e}); "
                                      f"{room}; nothing was written") from e
        command = [nc2rec] + ([] if density is None else ["--density", str(density)]) + ["--", staged, made]
        try:
            status, listing, said = _run_to_its_end(command, scratch)
        except OSError as e:
            raise ConversionError(f"nc2rec could not be started ({e.strerror}: a limit such as ulimit -n or -u, or a "
                                  f"machine out of memory); nothing was written to {given!r}") from None
        # nc2rec's words name the files it was given: the user's are meant.
        words = said.strip().replace(f'"{staged}"', "the dataset").replace(staged, "the dataset").replace(made, given)
        # A dataset of the engine edited here (a selection, new values) no
        # longer agrees with the record table it carries; nc2rec then maps
        # it by its variables, as such an edit asks: no news to the caller.
        words = "\n".join(line for line in words.splitlines()
                          if not line.startswith("nc2rec: the record table of the dataset does not agree"))
        if status != 0:
            raise ConversionError(words or f"nc2rec ended with status {status}:\n{listing}")
        if words and strict:
            raise ConversionError(words + f"; nothing was written to {given!r} (strict=True)")
        claim.put_in_place(made)
    for line in words.splitlines():
        warnings.warn(line, ConversionWarning, stacklevel=2)
    return listing.replace(made, given)
