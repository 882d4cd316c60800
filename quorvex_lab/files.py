"""Output files, written as open(path, "w") writes them, but whole or not
at all.

A regular file is written to a temporary beside it and moved over it once
complete: a failed or interrupted write (an error, a full disk, Ctrl-C, a
signal the command line turns into an exception, the interpreter's exit)
leaves the previous file as it was and no temporary behind. Files written
together are all written before any is moved into place. A link is written through to its target,
the file keeps its owner and mode, and what open() refuses is refused with
open()'s error. Where a replace can't keep what open() keeps, the file is
written in place as open() writes it: what is not a regular file (a pipe, a
device, /dev/stdout), a file of more than one hard link, a file whose owner
the new file can't take, a file in a folder that takes no new file.
"""

import atexit
import contextlib
import errno
import os
import stat
import sys
import tempfile

# Short, so that beside a name of any length the folder takes, the
# temporary's name still fits.
TEMPORARY_PREFIX = ".quorvex-lab-"
TEMPORARY_SUFFIX = ".tmp"
LINKS_FOLLOWED = 40  # as the kernel follows them
EFFECTIVE_IDS = os.access in os.supports_effective_ids  # as open() is judged
NONBLOCK = getattr(os, "O_NONBLOCK", 0)  # no open() of a regular file waits; POSIX only


def _named(error, path):
    """`error` told about `path`, the name the user gave."""
    return type(error)(error.errno, error.strerror, path)


def _reaches_an_open_file(path):
    """Whether `path` reaches its file through /proc, as /dev/stdout does:
    it names an open file (a redirection's), which only a write reaches."""
    for _ in range(LINKS_FOLLOWED):
        if os.path.realpath(os.path.dirname(os.path.abspath(path))).startswith("/proc/"):
            return True
        if not os.path.islink(path):
            return False
        path = os.path.join(os.path.dirname(path), os.readlink(path))
    return False


def _names_a_folder(path):
    """Whether `path` ends as only a folder's name can: in a separator, or
    in "." or ".."."""
    separators = os.sep + (os.altsep or "")
    return path.endswith(tuple(separators)) or os.path.basename(path) in (".", "..")


def _new_file_mode():
    # The umask is only readable by setting it; put back at once.
    umask = os.umask(0o022)
    os.umask(umask)
    return 0o666 & ~umask


class _Output:
    """One file to write: refused, when open(path, "w") would refuse it, on
    being made."""

    def __init__(self, path, data=b""):
        self.path, self.data, self.temporary = os.fspath(path), data, None
        if not self.path:
            raise _named(FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT)), self.path)
        if _names_a_folder(self.path) and not os.path.isdir(self.path):
            # open() takes "results/" for a folder; the path's real form would
            # drop the slash and name a file
            raise _named(IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR)), self.path)
        try:
            self.stat = os.stat(self.path)  # through links; a loop or a long name raises
        except FileNotFoundError:
            self.stat = None
        self.real = os.path.realpath(self.path)
        folder = os.path.dirname(self.real)
        if self.stat is None:
            if not os.path.isdir(folder):
                raise _named(FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT)),
                             self.path)
            if not os.access(folder, os.W_OK | os.X_OK, effective_ids=EFFECTIVE_IDS):
                raise _named(PermissionError(errno.EACCES, os.strerror(errno.EACCES)),
                             self.path)
            self.in_place = False
            return
        mode = self.stat.st_mode
        if stat.S_ISDIR(mode):
            raise _named(IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR)), self.path)
        if stat.S_ISSOCK(mode):
            raise _named(OSError(errno.ENXIO, os.strerror(errno.ENXIO)), self.path)
        if stat.S_ISREG(mode):
            try:  # open()'s own request, without emptying the file
                os.close(os.open(self.path, os.O_WRONLY | os.O_CREAT | NONBLOCK, 0o666))
            except OSError as error:
                raise _named(error, self.path) from None
        elif not os.access(self.path, os.W_OK, effective_ids=EFFECTIVE_IDS):
            # A pipe's open waits for a reader, a device's may act: not tried.
            raise _named(PermissionError(errno.EACCES, os.strerror(errno.EACCES)), self.path)
        self.in_place = (not stat.S_ISREG(mode) or self.stat.st_nlink > 1
                         or _reaches_an_open_file(self.path))

    def stage(self):
        """Writes the data to a temporary beside the file, or leaves the
        file to be written in place when a temporary can't keep its owner
        or can't be made."""
        try:
            fd, self.temporary = tempfile.mkstemp(prefix=TEMPORARY_PREFIX,
                                                  suffix=TEMPORARY_SUFFIX,
                                                  dir=os.path.dirname(self.real))
        except OSError as error:
            if self.stat is None or not isinstance(error, PermissionError):
                raise _named(error, self.path) from None
            self.in_place = True  # the file itself is writable: asked on being made
            return
        # Should the interpreter exit during the write (a daemon thread's), at exit.
        atexit.register(self.discard)
        with os.fdopen(fd, "wb") as f:
            owner_taken = self._owner_taken(f.fileno())
            if owner_taken:
                f.write(self.data)
                f.flush()
                os.fsync(f.fileno())
        if not owner_taken:
            self.discard()
            self.in_place = True
            return
        os.chmod(self.temporary, _new_file_mode() if self.stat is None
                 else stat.S_IMODE(self.stat.st_mode))

    def _owner_taken(self, fd):
        if self.stat is None or not hasattr(os, "fchown"):
            return True  # Windows: a new file has no other owner to take
        owner = self.stat.st_uid, self.stat.st_gid
        made = os.fstat(fd)
        if (made.st_uid, made.st_gid) == owner:
            return True
        try:
            os.fchown(fd, *owner)
        except PermissionError:
            return False
        return True

    def write_in_place(self):
        with open(self.path, "wb") as f:
            f.write(self.data)

    def move_into_place(self):
        os.replace(self.temporary, self.real)
        self.temporary = None

    def discard(self):
        if self.temporary is not None:
            with contextlib.suppress(OSError):
                os.unlink(self.temporary)
            self.temporary = None
        atexit.unregister(self.discard)


def write_all(outputs):
    """Writes {path: text or bytes}, text as UTF-8. Each path is refused as
    open(path, "w") refuses it before any is written; a failure before all
    are written leaves each file a replace writes as it was."""
    planned = [_Output(path, data.encode("utf-8") if isinstance(data, str) else data)
               for path, data in outputs.items()]
    try:
        for output in planned:
            if not output.in_place:
                _telling_the_path(output, output.stage)
        for output in planned:
            if output.in_place:
                output.write_in_place()
        for output in planned:
            if output.temporary is not None:
                _telling_the_path(output, output.move_into_place)
    finally:
        for output in planned:
            output.discard()


def _telling_the_path(output, step):
    """Runs `step`; an error about the temporary is told about the file the
    user named."""
    try:
        step()
    except OSError as error:
        if output.temporary is None or error.filename != output.temporary:
            raise
        raise _named(error, output.path).with_traceback(error.__traceback__) from None


def write_text(path, text):
    write_all({path: text})


def write_bytes(path, data):
    write_all({path: data})


def check_writable(path):
    """Raises OSError, naming `path`, when open(path, "w") would refuse it."""
    path = os.fspath(path)
    try:
        _Output(path)
    except OSError as error:
        if not path:
            raise type(error)("the path is empty: it needs a file name") from None
        folder = os.path.dirname(os.path.realpath(path))
        if error.errno in (errno.ENOENT, errno.ENOTDIR) and not os.path.isdir(folder):
            reason = f"there is no folder {folder}"
        elif error.errno == errno.EISDIR:
            reason = "it is a folder" if os.path.isdir(path) else "it names a folder, not a file"
        elif error.errno == errno.EACCES and not os.path.lexists(path):
            reason = f"the folder {folder} is not writable"
        else:
            reason = error.strerror
        raise type(error)(f"can't write {path}: {reason}") from None


def shown(path, stream):
    """`path` as `stream` can print it: what its encoding can't take is
    escaped (a byte that is no character of the file system's encoding as
    \\xe9)."""
    path = os.fspath(path)
    encoding = getattr(stream, "encoding", None)
    try:
        if encoding:
            path.encode(encoding, getattr(stream, "errors", None) or "strict")
        return path
    except LookupError:
        return path
    except UnicodeError:
        pass
    text = os.fsencode(path).decode(sys.getfilesystemencoding(), "backslashreplace")
    return text.encode(encoding, "backslashreplace").decode(encoding, "replace")
