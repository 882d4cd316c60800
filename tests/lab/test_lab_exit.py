"""A host that exits, or is interrupted, while a Lab call runs on one of its
threads ends as plain Python would: no abort, no crash, no worker thread
left running while the interpreter is torn down. atexit handlers and
__del__ methods may still call the Lab while the interpreter winds down."""

import os
import signal
import textwrap
import time

import pytest
from exit_runs import assert_clean_exits, last_line, run_with_delays, start

# Minutes of work: every exit below comes while the call runs.
LONG = "1, 100, 10, 50, 10**9, 1"

ON_A_DAEMON_THREAD = {
    "sessions, totals only": f"lab.simulate_sessions({LONG}, keep=False)",
    "sessions kept in arrays": "lab.simulate_sessions(1, 100, 10, 50, 3_000_000, 1)",
    "sessions with a progress callback": f"lab.simulate_sessions({LONG}, keep=False, "
    "progress=lambda done: time.sleep(0.001))",
    "balance curves": "lab.sample_curves(1, 10000, 1000, 5000, 200_000, 1)",
    "many short calls": "lab.simulate_sessions(1, 100, 10, 50, 5000, 1, keep=False)",
}

DAEMON_SHAPE = """
    import threading, time
    import quorvex_lab as lab
    def forever():
        while True:
            {work}
    threading.Thread(target=forever, daemon=True).start()
    time.sleep(DELAY)
    print("main thread exits")
"""


@pytest.mark.parametrize("work", ON_A_DAEMON_THREAD.values(), ids=ON_A_DAEMON_THREAD.keys())
def test_exit_while_a_daemon_thread_runs_a_lab_call(work):
    results = run_with_delays(DAEMON_SHAPE.format(work=work))
    assert_clean_exits(results, last="main thread exits")
    # A call stopped by the exit ends its thread as quietly as plain Python's.
    assert not any("Traceback" in err for _, _, _, err in results)


# The same program with the Lab's call or with plain Python's busy loop
# on the daemon thread: interrupted, both must end the same way. The main
# thread sleeps in short steps: a signal that comes just before a sleep
# begins waits for its end (CPython looks at signals before and after a
# sleep), and other threads' work, such as the workers starting, makes
# that moment longer.
INTERRUPTED = """
    import threading, time
    import quorvex_lab as lab
    def work():
        {work}
    threading.Thread(target=work, daemon=True).start()
    print("ready", flush=True)
    for _ in range(600):
        time.sleep(0.1)
"""


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
@pytest.mark.parametrize("delay", [0.0, 0.05, 0.2, 0.5])
def test_ctrl_c_while_a_daemon_thread_runs_a_lab_call(delay):
    ended = {}
    for name, work in (("plain", "while True: pass"),
                       ("lab", f"lab.simulate_sessions({LONG}, keep=False)")):
        child = start(INTERRUPTED.format(work=work))
        try:
            assert child.stdout.readline().strip() == "ready"
            time.sleep(delay)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
        ended[name] = (child.returncode, last_line(err))
    assert ended["lab"] == ended["plain"]
    assert ended["lab"][1] == "KeyboardInterrupt"


SAY = """
    import quorvex_lab as lab
    def say(where, lab=lab, print=print, type=type, Exception=Exception):
        try:
            answer = lab.simulate_sessions(1, 100, 10, 50, 3000, 1)["totals"]["sessions"]
        except Exception as e:
            answer = type(e).__name__
        print(where + ":", answer, flush=True)
"""

# Each shape: what runs before the import, after it, and the last line
# it must print (None where a __del__ may also not run at all while the
# interpreter winds down). An atexit handler registered before the import
# runs after the Lab has stopped its running calls, one registered after
# it runs before.
AT_SHUTDOWN = {
    "atexit registered after the import": (
        "",
        """
        import atexit
        atexit.register(say, "atexit")
        """,
        "atexit: 3000",
    ),
    "atexit registered before the import": (
        """
        import atexit
        atexit.register(lambda: say("atexit"))
        """,
        "",
        "atexit: 3000",
    ),
    "__del__ of an object in __main__": (
        "",
        """
        class Late:
            def __del__(self, say=say):
                say("del")
        late = Late()
        """,
        None,
    ),
    "__del__ of an object in quorvex_lab's namespace": (
        "",
        """
        class Late:
            def __del__(self, say=say):
                say("del")
        lab.late = Late()
        """,
        None,
    ),
}


@pytest.mark.parametrize("before, after, last", AT_SHUTDOWN.values(), ids=AT_SHUTDOWN.keys())
def test_lab_calls_while_the_interpreter_winds_down(before, after, last):
    code = (textwrap.dedent(before) + textwrap.dedent(SAY) + textwrap.dedent(after)
            + 'print("main done")\n')
    results = run_with_delays(code, delays=[0])
    assert_clean_exits(results, last=last)
    assert results[0][2].splitlines()[0] == "main done"


# A host's exit handler, registered before the Lab is imported, lets its
# worker finish and saves what it made. The worker is still at work when
# the exit begins: until the handler lets it go, plain Python waits for an
# event and the Lab's call holds its workers' starts.
WAITED_FOR_AT_EXIT = """
    import atexit, threading, time
    saved = []
    def finish_the_work():
        let_go()
        worker.join()
        print("saved:", saved, flush=True)
    atexit.register(finish_the_work)
    import quorvex_lab as lab
    running, exiting = threading.Event(), threading.Event()
    {setup}
    def work():
        saved.append({work})
    worker = threading.Thread(target=work, daemon=True)
    worker.start()
    until_running()
    print("main done")
"""

PLAIN_HELD = """
    def until_running():
        running.wait()
    def let_go():
        exiting.set()
"""

LAB_HELD = """
    hold = lab._engine._hold_worker_starts
    hold(True)
    def until_running():
        while hold(True) == 0:
            time.sleep(0.01)
    def let_go():
        hold(False)
"""

HOST_WORK = {
    "plain Python": (
        PLAIN_HELD,
        "(running.set(), exiting.wait(), sum(range(10**6)))[2]",
        "saved: [499999500000]",
    ),
    "sessions": (
        LAB_HELD,
        'lab.simulate_sessions(1, 100, 10, 50, 200_000, 1, 2, keep=False)["totals"]["sessions"]',
        "saved: [200000]",
    ),
    "sessions kept in arrays": (
        LAB_HELD,
        'lab.simulate_sessions(1, 100, 10, 50, 200_000, 1, 2)["spins"].size',
        "saved: [200000]",
    ),
}


@pytest.mark.parametrize("setup, work, last", HOST_WORK.values(), ids=HOST_WORK.keys())
def test_an_exit_handler_waiting_for_a_call_gets_its_result(setup, work, last):
    code = textwrap.dedent(WAITED_FOR_AT_EXIT).format(setup=textwrap.dedent(setup), work=work)
    assert_clean_exits(run_with_delays(code, delays=[0]), last=last)
