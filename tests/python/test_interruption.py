"""Ctrl-C during an analysis (SIGINT to the process, from another thread) raises
KeyboardInterrupt and leaves no worker process; the next analysis runs as usual. Ten analyses
in a row, and analyses stopped half-way, keep the resident memory flat."""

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


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_ten_analyses_keep_the_resident_memory_flat(example, parameters):
    volume = tifffile.imread(example.volume)
    sizes = []
    for _ in range(10):
        result = glialink.analyse(volume, parameters)
        labels = result.soma_labels
        assert labels.max() > 0
        del result, labels
        gc.collect()
        sizes.append(resident_bytes())
    # After the first analysis (which loads what stays, such as the allocator's pools) the size
    # moves by a thread stack or two from one analysis to the next and back; a leak would lift
    # the lowest of the last analyses too.
    assert min(sizes[-3:]) <= sizes[0] * 1.05, [s >> 20 for s in sizes]
    # Stopped analyses free what they held too.
    for _ in range(3):
        with pytest.raises(ZeroDivisionError):
            glialink.analyse(volume, parameters.replace(threads=1),
                             progress=lambda stage, fraction: 1 / 0)
        gc.collect()
        sizes.append(resident_bytes())
    assert min(sizes[-3:]) <= sizes[0] * 1.05, [s >> 20 for s in sizes]
