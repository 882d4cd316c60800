"""Progress bars for long work: tqdm on a terminal, nothing otherwise.

tqdm comes with the `lab` extra; without it, or when standard error is not a
terminal, or with --quiet, the bars are silent stand-ins with the same calls.
"""

import contextlib
import sys
import threading


class _Silent:
    def update(self, n=1):
        pass

    def close(self):
        pass


def _tqdm():
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


def enabled(quiet, stream=None):
    stream = sys.stderr if stream is None else stream
    if quiet or _tqdm() is None:
        return False
    isatty = getattr(stream, "isatty", None)
    return bool(isatty and isatty())


def bar(total, desc, quiet=False):
    """A bar over `total` steps of work; call update() after each."""
    if not enabled(quiet):
        return _Silent()
    return _tqdm()(total=total, desc=desc, unit="cell", file=sys.stderr, leave=False)


@contextlib.contextmanager
def busy(desc, quiet=False, interval=0.25):
    """Shows elapsed time while one long call runs in this thread.

    The engine releases the interpreter while it plays, so a small thread can
    keep the display alive; the call itself stays in the main thread, where
    Ctrl-C reaches it.
    """
    if not enabled(quiet):
        yield
        return
    display = _tqdm()(total=None, desc=desc, file=sys.stderr, leave=False,
                      bar_format="{desc}: {elapsed}")
    done = threading.Event()

    def tick():
        while not done.wait(interval):
            display.refresh()

    ticker = threading.Thread(target=tick, daemon=True)
    ticker.start()
    try:
        yield
    finally:
        done.set()
        ticker.join()
        display.close()
