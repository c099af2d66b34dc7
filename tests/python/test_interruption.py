"""Ctrl-C during an analysis (SIGINT to the process, from another thread) raises
KeyboardInterrupt and leaves no worker process; the next analysis runs as usual. Analyses
in a row, whole and stopped half-way, keep the memory flat."""

import ctypes
import gc
import os
import signal
import threading
import time

import pytest
import tifffile

import glialink
from conftest import children, timeless


def interrupt_when(condition):
    def watch():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if condition():
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.002)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


@pytest.mark.parametrize("in_parallel", [True, False])
def test_ctrl_c_raises_keyboard_interrupt_and_leaves_no_child(example, parameters, in_parallel):
    volume = tifffile.imread(example.volume)
    # One thread, so that the steps last long enough to report progress.
    p = parameters.replace(in_parallel=in_parallel, threads=1)
    progressing = threading.Event()
    # Parallel: once the enhancement's workers run; sequential: once a step reports progress.
    condition = (lambda: children()) if in_parallel else progressing.is_set
    thread = interrupt_when(condition)
    with pytest.raises(KeyboardInterrupt):
        glialink.analyse(volume, p, progress=lambda stage, fraction: progressing.set())
    thread.join()
    assert children() == []
    after = glialink.analyse(volume, p)
    assert timeless(after.console) == timeless(example.cli_console)


def test_an_exception_of_progress_stops_the_analysis(parameters, example):
    class Stop(Exception):
        pass

    def progress(stage, fraction):
        raise Stop(stage)

    with pytest.raises(Stop):
        glialink.analyse(example.volume, parameters.replace(in_parallel=True), progress=progress)
    assert children() == []


class _mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def allocated_bytes():
    """The bytes the C allocator holds for the process's live allocations (all arenas and the
    mapped blocks): unlike the resident size, this does not move with what the allocator keeps
    cached, the threads that happened to run or the pages the system took back."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _mallinfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def growth_per_round(sizes):
    """The least-squares slope of `sizes` against their round."""
    n = len(sizes)
    mean_x, mean_y = (n - 1) / 2, sum(sizes) / n
    return (sum((x - mean_x) * (y - mean_y) for x, y in enumerate(sizes)) /
            sum((x - mean_x) ** 2 for x in range(n)))


def test_sixteen_analyses_whole_and_stopped_keep_the_memory_flat(example, parameters):
    volume = tifffile.imread(example.volume)
    allocated, resident = [], []
    for _ in range(16):
        result = glialink.analyse(volume, parameters)
        labels = result.soma_labels
        assert labels.max() > 0
        del result, labels
        # A stopped analysis frees what it held too.
        with pytest.raises(ZeroDivisionError):
            glialink.analyse(volume, parameters.replace(threads=1),
                             progress=lambda stage, fraction: 1 / 0)
        gc.collect()
        allocated.append(allocated_bytes())
        resident.append(resident_bytes())
    # The first rounds load what stays (pools, caches of Python and the libraries); after them
    # a leak adds its bytes in every round. Live allocations move by a few KiB a round (Python's
    # own objects); the resident size by a thread stack or an allocator arena now and then,
    # more under load, which a slope over many rounds flattens.
    shown = ([a >> 10 for a in allocated], [r >> 20 for r in resident])
    assert growth_per_round(allocated[2:]) < 32 << 10, shown
    assert growth_per_round(resident[2:]) < 4 << 20, shown
