"""Ctrl-C as the tests need it, whatever the process that started them did
with SIGINT. A parent that ignores it (nohup, some CI runners) passes the
ignoring on, and an interpreter started so installs no KeyboardInterrupt
handler: SIGINT and _thread.interrupt_main() then do nothing."""

import contextlib
import signal


@contextlib.contextmanager
def raising():
    """SIGINT raises KeyboardInterrupt in here; the disposition found before
    comes back after. A handler the process catches is reset for children at
    exec, so the children started in here get the default too."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def default_in_child():
    """preexec_fn for a POSIX child that must take Ctrl-C as an interpreter
    started from a terminal does."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
