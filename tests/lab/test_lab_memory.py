"""Memory: a call whose arrays would not fit in the machine is refused with
MemoryError before any array is made; the balance curves are slices of one
array, each its own session's."""

import os
import sys

import numpy as np
import pytest
from exit_runs import last_line, start

# A program that may not reach far past its starting size, so that a build
# whose own check fails ends in MemoryError from numpy rather than taking
# the machine's memory: the check must speak before numpy does.
WITHIN_ROOM = """
    import resource
    import quorvex_lab as lab
    import numpy
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * resource.getpagesize()
    room = size + 4 * 2**30
    resource.setrlimit(resource.RLIMIT_AS, (room, room))

    class Started(Exception):
        pass

    def started(done):
        raise Started

    try:
        lab.simulate_sessions(1, 100, 10, 50, {sessions}, 1, keep={keep},
                              threads=2, progress=started)
    except MemoryError as error:
        print("MemoryError:", error)
    except Started:
        print("started")
"""


def machine_memory():
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not sys.platform.startswith("linux"),
                    reason="the address-space limit that keeps a faulty build in bounds")
@pytest.mark.parametrize("keep", [True, False])
def test_arrays_beyond_the_machines_memory_are_refused_before_they_are_made(lab, keep):
    kept = lab.simulate_sessions(1, 100, 10, 50, 10, 1)
    per_session = sum(v.itemsize for v in kept.values() if isinstance(v, np.ndarray))
    sessions = machine_memory() // per_session + 1
    child = start(WITHIN_ROOM.format(sessions=sessions, keep=keep))
    try:
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, err[-2000:]
    if keep:
        # The figure is the engine's own, not numpy's allocation failing.
        assert last_line(out).startswith(f"MemoryError: keeping {sessions:,} sessions needs ")
        assert "more than this machine's" in out and "keep=False" in out
    else:  # the totals alone take no memory per session
        assert last_line(out) == "started"


def test_curves_are_float64_arrays_each_of_its_own_session(lab):
    params, seed = (0.5, 100, 10, 50), 11
    curves = lab.sample_curves(*params, 2500, seed)
    result = lab.simulate_sessions(*params, 2500, seed)
    assert len(curves) == 2500
    assert all(c.dtype == np.float64 and c.ndim == 1 and c.flags.c_contiguous
               and c.flags.writeable for c in curves)
    assert [len(c) - 1 for c in curves] == result["spins"].tolist()
    assert [c[-1] for c in curves] == result["final_balance"].tolist()
    # Writing into one curve leaves every other one as it was.
    before = [c.copy() for c in curves]
    curves[1000][:] = -1.0
    curves[1001][0] = -2.0
    assert all(np.array_equal(c, b) for k, (c, b) in enumerate(zip(curves, before, strict=True))
               if k not in (1000, 1001))
