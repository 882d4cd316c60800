"""Output files written whole or not at all.

Each file is written to a temporary beside it and moved over it once
complete: a failed or interrupted write (an error, a full disk, Ctrl-C)
leaves the previous file as it was and no temporary behind.
"""

import contextlib
import os
import tempfile


def _mode_for(path):
    """The permissions the file keeps, or those a new file gets."""
    try:
        return os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        # The umask is only readable by setting it; put back at once.
        umask = os.umask(0o022)
        os.umask(umask)
        return 0o666 & ~umask


@contextlib.contextmanager
def replacing(path, mode="w", **open_args):
    """A file object open on a temporary in `path`'s folder, moved to
    `path` when the block ends without an exception; removed otherwise."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=f".{os.path.basename(path)}.",
                                     suffix=".tmp")
    try:
        with os.fdopen(fd, mode, **open_args) as f:
            fd = None
            yield f
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, _mode_for(path))
        os.replace(temporary, path)
    except BaseException:
        if fd is not None:
            os.close(fd)
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def write_text(path, text):
    with replacing(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def write_bytes(path, data):
    with replacing(path, "wb") as f:
        f.write(data)


def check_writable(path):
    """Raises OSError, naming `path`, when a file can't be written there."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise FileNotFoundError(f"can't write {path}: there is no folder {folder}")
    if os.path.isdir(path):
        raise IsADirectoryError(f"can't write {path}: it is a folder")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise PermissionError(f"can't write {path}: the folder {folder} is not writable")
