"""analyse gives what the command line gives: the console (times aside), label arrays equal to
the written label stacks, the tables of the CSV files, and write() the same files; for the
file, for the array tifffile reads, and for arrays in other layouts and element types."""

import csv
import filecmp

import numpy as np
import pytest
import tifffile

import glialink
from conftest import children, parameter_text, run_cli, timeless

LABELS = ("soma_labels", "extension_labels", "somas_with_extensions_labels")


@pytest.fixture(scope="module")
def from_file(example, parameters):
    return glialink.analyse(example.volume, parameters)


@pytest.fixture(scope="module")
def from_array(example, parameters):
    return glialink.analyse(tifffile.imread(example.volume), parameters)


def test_an_array_in_chunks_gives_the_command_lines_console(example, parameters):
    """chunk_shape keeps the array's maps in chunks on disk, read from the array band by band."""
    result = glialink.analyse(tifffile.imread(example.volume),
                              parameters.replace(chunk_shape=[8, 200, 300], threads=3))
    assert timeless(result.console) == timeless(example.cli_console)
    np.testing.assert_array_equal(result.soma_labels,
                                  tifffile.imread(example.cli_output / "soma_labels.tif"))


@pytest.mark.parametrize("source", ["from_file", "from_array"])
def test_console_and_labels_are_the_command_lines(example, source, request):
    result = request.getfixturevalue(source)
    assert timeless(result.console) == timeless(example.cli_console)
    assert result.console.startswith("STARTED: ") and result.console.rstrip().split("\n")[-1].startswith("DONE: ")
    for name in LABELS:
        written = tifffile.imread(example.cli_output / f"{name}.tif")
        array = getattr(result, name)
        assert array.dtype == written.dtype, name
        np.testing.assert_array_equal(array, written, err_msg=name)
    assert result.region_origin == (0, 512, 512)
    assert result.soma_labels.shape == (32, 512, 512)


def test_a_small_volume_gives_the_command_lines_console_labels_tables_and_files(small_example,
                                                                              tmp_path):
    parameters = glialink.Parameters.from_file(small_example.params).replace(output_dir=None)
    expected = timeless(small_example.cli_console)
    assert "Soma.2, " in small_example.cli_console
    from_file = glialink.analyse(small_example.volume, parameters)
    from_array = glialink.analyse(tifffile.imread(small_example.volume), parameters)
    for result in (from_file, from_array):
        assert timeless(result.console) == expected
        for name in LABELS:
            written = tifffile.imread(small_example.cli_output / f"{name}.tif")
            np.testing.assert_array_equal(getattr(result, name), written, err_msg=name)
        assert result.region_origin == (0, 512, 512)
        for table, name in ((result.somas, "somas.csv"), (result.extensions, "extensions.csv")):
            with open(small_example.cli_output / name, newline="") as file:
                rows = list(csv.reader(file))
            assert list(table.columns) == rows[0]
            assert [str(row.uid) for row in table] == [row[0] for row in rows[1:]]
    from_file.write(tmp_path / "out")
    names = sorted(p.name for p in (tmp_path / "out").iterdir())
    assert names == sorted(p.name for p in small_example.cli_output.iterdir())
    same = [n for n in names if n != "summary.json"]  # the summary holds times
    match, mismatch, errors = filecmp.cmpfiles(tmp_path / "out", small_example.cli_output, same,
                                               shallow=False)
    assert (mismatch, errors) == ([], [])


def test_tables_hold_the_rows_of_the_csv_files(example, from_array):
    tables = ((from_array.somas, "somas.csv"), (from_array.extensions, "extensions.csv"),
              (from_array.sholl, "sholl.csv"))
    for table, name in tables:
        with open(example.cli_output / name, newline="") as file:
            rows = list(csv.reader(file))
        assert list(table.columns) == rows[0]
        assert len(table) == len(rows) - 1 > 0
        columns = table.to_dict()
        for i, row in enumerate(rows[1:]):
            for column, text in zip(rows[0], row):
                value = columns[column][i]
                assert value == getattr(table[i], column)
                if text == "":
                    assert value is None
                elif isinstance(value, str):
                    assert value == text
                else:
                    assert value == float(text)
    assert [r.uid for r in from_array.somas] == list(range(1, len(from_array.somas) + 1))
    made = [a for a in from_array.attempts if a.made]
    assert len(from_array.attempts) == from_array.console.count(" <-?-> Ext.")
    attached = [e for e in from_array.extensions if e.soma_uid is not None]
    assert sorted(a.extension_uid for a in made) == sorted(e.uid for e in attached)
    assert {a.phase for a in from_array.attempts} == {1, 2}


def test_write_gives_the_files_of_the_command_line(example, from_file, tmp_path):
    written = from_file.write(tmp_path / "out")
    names = sorted(p.name for p in (tmp_path / "out").iterdir())
    assert names == sorted(p.name for p in example.cli_output.iterdir())
    assert sorted(p.rsplit("/", 1)[1] for p in written) == names
    same = [n for n in names if n != "summary.json"]  # the summary holds times
    match, mismatch, errors = filecmp.cmpfiles(tmp_path / "out", example.cli_output, same,
                                               shallow=False)
    assert (mismatch, errors) == ([], [])


def test_other_layouts_and_element_types_give_the_same_analysis(example, parameters, tmp_path):
    volume = tifffile.imread(example.volume)
    expected = timeless(example.cli_console)
    # A Fortran-ordered copy, a strided view into a larger array, the other byte order.
    wider = np.zeros((32, 1024, 2048), dtype=np.uint16)
    wider[:, :, ::2] = volume
    for array in (np.asfortranarray(volume), wider[:, :, ::2], volume.astype(">u2")):
        result = glialink.analyse(array, parameters)
        assert timeless(result.console) == expected
    # float32, written by tifffile for the command line.
    reals = volume.astype(np.float32) / 3.0
    tifffile.imwrite(tmp_path / "reals.tif", reals)
    (tmp_path / "p.txt").write_text(parameter_text(tmp_path / "reals.tif"))
    cli = run_cli(tmp_path / "p.txt")
    assert cli.returncode == 0, cli.stderr
    assert timeless(glialink.analyse(reals, parameters).console) == timeless(cli.stdout)


def test_keywords_are_the_parameter_file(example, parameters):
    keywords = glialink.Parameters(
        soma_low_c=0.35, soma_high_c=0.6, ext_low_c=100.0, ext_high_c=0.1,
        soma_selem_c=np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]]), max_straight_sq_dist_c=100,
        max_weighted_length_c=0.05, min_area_c=100, data_path=str(example.volume))
    assert keywords.to_dict() == parameters.to_dict()
    assert keywords.in_parallel is False and keywords.output_dir is None
    assert parameters.replace(voxel_size=[1, 0.5, 0.5]).voxel_size == (1.0, 0.5, 0.5)


def test_clip_percentile_finds_the_somas_a_hot_voxel_hides(example, parameters, from_array):
    volume = tifffile.imread(example.volume)
    volume[8, 600, 610] = 65535
    assert parameters.clip_percentile is None
    assert len(glialink.analyse(volume, parameters).somas) == 0
    clipped = parameters.replace(clip_percentile=99.99)
    assert clipped.clip_percentile == 99.99
    assert len(glialink.analyse(volume, clipped).somas) == len(from_array.somas) > 0


def test_parallel_analysis_and_progress(example, parameters):
    seen = []
    result = glialink.analyse(None, parameters.replace(in_parallel=True),
                              progress=lambda stage, fraction: seen.append((stage, fraction)))
    assert timeless(result.console) == timeless(example.cli_console)
    assert children() == []
    assert seen, "no progress event"
    for stage, fraction in seen:
        assert isinstance(stage, str) and stage
        assert fraction is None or 0.0 <= fraction <= 1.0


def test_other_python_threads_run_during_the_analysis(example, parameters):
    import threading

    counts = []
    done = threading.Event()

    def count():
        n = 0
        while not done.is_set():
            n += 1
        counts.append(n)

    thread = threading.Thread(target=count)
    thread.start()
    glialink.analyse(example.volume, parameters)
    done.set()
    thread.join()
    # Python switches threads every 5 ms while both want the GIL; a held GIL would leave the
    # counter at a few thousand at most.
    assert counts[0] > 1_000_000


def test_a_cell_whose_tree_cannot_be_measured_has_missing_values(example, parameters, capfd):
    # More than ten million Sholl radii for every tree: those cells lose their tree columns
    # alone, with a warning each; the cells without a tree keep theirs.
    result = glialink.analyse(example.volume, parameters.replace(sholl_step_um=1e-9))
    columns = list(result.somas.columns)
    length = next(c for c in columns if c.startswith("process_length_"))
    surface = next(c for c in columns if c.startswith("soma_surface_"))
    with_tree = [s for s in result.somas if s.tree_extensions > 0]
    assert with_tree
    for soma in result.somas:
        assert (getattr(soma, length) is None) == (soma.tree_extensions > 0), soma.uid
        assert getattr(soma, surface) > 0
        assert 0 < soma.soma_sphericity <= 1
    assert len(result.sholl) == 0
    said = capfd.readouterr().err
    for soma in with_tree:
        assert f"glialink: warning: soma {soma.uid}: its tree could not be measured" in said
    # The result and its summary list them once each, in the order of the somas.
    failed = [w for w in result.warnings if ": its tree could not be measured" in w]
    assert [w.split(":")[0] for w in failed] == [f"soma {s.uid}" for s in with_tree]
    assert result.summary["warnings"] == result.warnings


def test_two_analyses_in_two_threads_run_at_once_and_each_gives_its_own_result(
        example, parameters, from_file):
    import threading

    runs = {
        "file, one thread": (example.volume, parameters.replace(threads=1)),
        "array, four threads, a process per scale": (
            tifffile.imread(example.volume), parameters.replace(threads=4, in_parallel=True)),
    }
    results, failures = {}, []
    start = threading.Barrier(len(runs))
    # Each run, at its first progress, waits for the other's first progress: both get there
    # only if they run at the same time, whatever the machine's load.
    reached = {name: threading.Event() for name in runs}
    met = {}

    def progress_of(name):
        def progress(stage, fraction):
            if reached[name].is_set():
                return
            reached[name].set()
            met[name] = all(event.wait(timeout=120) for other, event in reached.items()
                            if other != name)
        return progress

    def analyse(name, volume, p):
        try:
            start.wait()
            results[name] = glialink.analyse(volume, p, progress=progress_of(name))
        except Exception as error:  # reported below, with the run's name
            failures.append(f"{name}: {error!r}")

    threads = [threading.Thread(target=analyse, args=(name, *run)) for name, run in runs.items()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert met == {name: True for name in runs}
    for name, result in results.items():
        assert timeless(result.console) == timeless(example.cli_console), name
        for label in LABELS:
            np.testing.assert_array_equal(getattr(result, label), getattr(from_file, label),
                                          err_msg=f"{name}: {label}")
    assert children() == []
