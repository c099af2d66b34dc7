"""What the tests of the Python module share: the programs of the build (from the environment
that CTest sets), the example volume, a small one, and the command line's runs of them.

A test that uses the example volume is marked `slow` (through its fixtures, or by hand where it
gets them through request.getfixturevalue); the others (the small volume, no volume)
are quick: `-m "not slow"` selects them."""

import os
import subprocess
from pathlib import Path

import pytest

STAMPS = ("STARTED: ", "DONE: ", "Elapsed Time=")


def timeless(console):
    """The console without the lines that hold dates and times."""
    return [line for line in console.splitlines() if not line.startswith(STAMPS)]


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run these tests through ctest)")
    return Path(path)


def run_cli(parameter_file, cwd=None):
    return subprocess.run([str(program("GLIALINK_EXECUTABLE")), str(parameter_file)],
                          capture_output=True, text=True, cwd=cwd)


def children():
    """The processes whose parent is this one."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == os.getpid():
            found.append(int(entry.name))
    return found


def parameter_text(data_path, **changes):
    values = {
        "data_path": repr(str(data_path)),
        "soma_low_c": "0.35",
        "soma_high_c": "0.6",
        "ext_low_c": "100.0",
        "ext_high_c": "0.1",
        "soma_selem_c": "[[0, 1, 0], [1, 1, 1], [0, 1, 0]]",
        "max_straight_sq_dist_c": "100",
        "max_weighted_length_c": "0.05",
        "min_area_c": "100",
    }
    values.update(changes)
    return "".join(f"{name} = {value}\n" for name, value in values.items())


class Example:
    """The example volume of make_example, its parameter file with an output folder, and the
    command line's console and results for it."""

    def __init__(self, folder, size=None):
        self.folder = folder
        self.volume = folder / "volume.tif"
        shape = ["--size", size, "--cells", "2"] if size else []
        subprocess.run([str(program("GLIALINK_MAKE_EXAMPLE")), "--volume", str(self.volume),
                        "--params", str(folder / "generated.txt"), *shape], check=True,
                       capture_output=True)
        self.cli_output = folder / "cli"
        self.params = folder / "params.txt"
        self.params.write_text(parameter_text(self.volume, output_dir=repr(str(self.cli_output))))
        cli = run_cli(self.params)
        assert cli.returncode == 0, cli.stderr
        self.cli_console = cli.stdout


@pytest.fixture(scope="session")
def example(tmp_path_factory, request):
    # A test that reaches the example only through request.getfixturevalue is not marked by
    # its fixtures: it needs @pytest.mark.slow, or it would run, slowly, with the quick ones.
    if request.config.option.markexpr == "not slow":
        pytest.fail("a test among the quick ones uses the example volume: mark it slow")
    return Example(tmp_path_factory.mktemp("example"))


@pytest.fixture(scope="session")
def small_example(tmp_path_factory):
    """Two cells in 12 x 700 x 700 voxels: a whole analysis in a fraction of a second."""
    return Example(tmp_path_factory.mktemp("small_example"), size="12x700x700")


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: analyses the example volume")


def pytest_collection_modifyitems(items):
    for item in items:
        if "example" in item.fixturenames:
            item.add_marker(pytest.mark.slow)


@pytest.fixture(scope="session")
def parameters(example):
    import glialink

    return glialink.Parameters.from_file(example.params).replace(output_dir=None)


@pytest.fixture(scope="session")
def analysed_file(example, parameters):
    """The Python analysis of the example volume file."""
    import glialink

    return glialink.analyse(example.volume, parameters)
