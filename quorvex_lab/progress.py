"""Progress bars for long work: tqdm on a terminal, nothing otherwise.

tqdm comes with the `lab` extra; without it, or when standard error is not a
terminal, or with --quiet, the bars are silent stand-ins with the same calls.
"""

import contextlib
import functools
import sys


class _Silent:
    def update(self, n=1):
        pass

    def close(self):
        pass


@functools.cache
def _tqdm():
    try:
        from tqdm import tqdm
    except ImportError:
        return None

    class Bar(tqdm):
        # No monitor thread: the bars update often, and a library called
        # inside a long-lived host should leave no threads behind.
        monitor_interval = 0

    return Bar


def enabled(quiet, stream=None):
    stream = sys.stderr if stream is None else stream
    if quiet or _tqdm() is None:
        return False
    isatty = getattr(stream, "isatty", None)
    return bool(isatty and isatty())


def bar(total, desc, quiet=False, unit="cell"):
    """A bar over `total` steps of work; call update() after each."""
    if not enabled(quiet):
        return _Silent()
    return _tqdm()(total=total, desc=desc, unit=unit, file=sys.stderr, leave=False)


@contextlib.contextmanager
def sessions(total, desc, quiet=False):
    """A bar over `total` sessions; yields the engine's progress callback.

    The engine calls it on this thread with the sessions played so far; with
    the bar off it yields None, so the engine isn't called back at all.
    """
    if not enabled(quiet):
        yield None
        return
    display = _tqdm()(total=total, desc=desc, unit="session", unit_scale=True,
                      file=sys.stderr, leave=False)
    shown = 0

    def played(count):
        nonlocal shown
        display.update(count - shown)
        shown = count

    try:
        yield played
    finally:
        display.close()
