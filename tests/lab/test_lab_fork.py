"""A process forked while a Lab call runs inherits none of that call's
worker threads: its own calls work, a call it inherited mid-run raises,
and it exits; multiprocessing works with every start method."""

import os

import pytest
from exit_runs import run_to_end

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")

# The parent's call runs on a thread until the parent stops it, through
# its progress callback; `running` is set once it plays.
PARENT = """
    import os, sys, threading, warnings
    import quorvex_lab as lab
    warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
    running, finish = threading.Event(), threading.Event()
    def progress(done):
        running.set()
        if finish.is_set():
            raise LookupError("stopped by the parent")
    def play():
        try:
            lab.simulate_sessions(1, 100, 10, 50, 10**9, 1, threads=2, keep=False,
                                  progress=progress)
        except LookupError:
            pass
    def call_in_child():
        try:
            return lab.simulate_sessions(1, 100, 10, 50, 3000, 1, threads=2,
                                         keep=False)["totals"]["sessions"]
        except Exception as e:
            return type(e).__name__
"""

# What the child does after the fork, from the main thread.
IN_THE_CHILD = {
    "exits": "sys.exit(0)",
    "calls the Lab, then exits": 'print("child:", call_in_child(), flush=True); sys.exit(0)',
    "runs its exit handlers after a call": 'print("child:", call_in_child(), flush=True)',
}


@pytest.mark.parametrize("child", IN_THE_CHILD.values(), ids=IN_THE_CHILD.keys())
def test_fork_while_another_thread_runs_a_call(child):
    code = PARENT + f"""
    caller = threading.Thread(target=play)
    caller.start()
    running.wait()
    pid = os.fork()
    if pid == 0:
        {child}
    else:
        _, status = os.waitpid(pid, 0)
        finish.set()
        caller.join()
        print("parent: child ended with", os.waitstatus_to_exitcode(status), flush=True)
    """
    out = run(code)
    assert out[-1] == "parent: child ended with 0"
    assert out[:-1] in ([], ["child: 3000"])


def test_fork_inside_the_progress_callback():
    # In the child the callback's thread goes on: a new call there works,
    # and the call it was made from, whose workers stayed in the parent,
    # raises instead of waiting for them.
    code = PARENT + """
    forked = []
    def fork_once(done):
        if not forked:
            forked.append(os.fork())
            if forked[0] == 0:
                print("child's new call:", call_in_child(), flush=True)
    try:
        result = lab.simulate_sessions(1, 100, 10, 50, 300_000, 1, threads=2, keep=False,
                                       progress=fork_once)["totals"]["sessions"]
    except RuntimeError as e:
        result = "RuntimeError: " + str(e)
    if forked[0] == 0:
        print("child's running call:", result, flush=True)
        os._exit(0)
    _, status = os.waitpid(forked[0], 0)
    print("parent:", result, os.waitstatus_to_exitcode(status), flush=True)
    """
    out = run(code)
    assert out[0] == "child's new call: 3000"
    assert out[1].startswith("child's running call: RuntimeError: ") and "fork" in out[1]
    assert out[2] == "parent: 300000 0"


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_multiprocessing_start_methods(method):
    # The pool's processes start while a call runs on another thread of
    # the parent, and play what the parent plays.
    code = PARENT + f"""
    import multiprocessing
    def totals(result):
        return {{k: v for k, v in result["totals"].items() if k != "histograms"}}
    if __name__ == "__main__":
        caller = threading.Thread(target=play)
        caller.start()
        running.wait()
        arguments = [(1, 100, 10, 50, 2500, seed, 2, False) for seed in range(4)]
        with multiprocessing.get_context({method!r}).Pool(2) as pool:
            theirs = pool.starmap(lab.simulate_sessions, arguments)
        finish.set()
        caller.join()
        ours = [lab.simulate_sessions(*a) for a in arguments]
        print("same:", [totals(a) == totals(b) for a, b in zip(theirs, ours)], flush=True)
    """
    assert run(code) == ["same: [True, True, True, True]"]


def run(code):
    code, out, err = run_to_end(code)
    assert code == 0 and "Traceback" not in err, (code, out, err[-3000:])
    return out.splitlines()
