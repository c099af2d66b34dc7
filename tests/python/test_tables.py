"""Result tables as pandas takes them: records that pandas.DataFrame reads as they are, and
to_pandas() with nullable integers for identifiers and counts, booleans for switches, floats for
measures and empty fields missing; pandas imported only when asked for."""

import csv
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import glialink
from glialink._tables import Table

INTEGER, BOOLEAN, FLOAT, STRING = "Int64", "boolean", "float64", "string"


@pytest.mark.parametrize("column, fields, dtype", [
    ("uid", ["1", "2"], INTEGER),
    ("soma_uid", ["", "3"], INTEGER),          # unattached: missing, and still integers
    ("parent_uid", ["", ""], INTEGER),         # no value at all: the name decides
    ("phase", ["2", ""], INTEGER),
    ("contour_voxels", ["10", "12"], INTEGER),
    ("tree_end_points", ["0", "4"], INTEGER),
    ("sholl_sum_intersections", ["3", "0"], INTEGER),
    ("max_branch_order", ["1", "2"], INTEGER),
    ("volume_um3", ["", ""], FLOAT),           # without a voxel size
    ("process_length_um", ["12", "3.5"], FLOAT),  # a measure written as an integer stays real
    ("territory_to_soma_volume", ["2", "2"], FLOAT),
    ("edge_distance_um", ["", "0.5"], FLOAT),
    ("skeleton_share", ["1", "0"], FLOAT),     # a share of 1 or 0 is not a switch
    ("touches_lateral_edge", ["1", "0"], BOOLEAN),
    ("has_tree", ["true", ""], BOOLEAN),
    ("made", ["False", "True"], BOOLEAN),
    ("parent_kind", ["soma", ""], STRING),
])
def test_column_kinds_give_values_and_dtypes(column, fields, dtype):
    table = Table._from_csv(f"row,{column}\n" + "".join(f"{i},{f}\n" for i, f in enumerate(fields)))
    frame = table.to_pandas()
    assert str(frame[column].dtype) == dtype
    assert frame[column].isna().tolist() == [f == "" for f in fields]
    python = {INTEGER: int, BOOLEAN: bool, FLOAT: float, STRING: str}[dtype]
    for record, field in zip(table, fields):
        value = getattr(record, column)
        assert value is None if field == "" else type(value) is python


def test_a_measure_column_that_holds_a_fraction_is_not_a_count():
    table = Table._from_csv("end_points\n2\n2.5\n")
    assert str(table.to_pandas()["end_points"].dtype) == FLOAT


def test_empty_table_keeps_its_columns_and_dtypes():
    frame = Table._from_csv("uid,soma_uid,mean_scale\n").to_pandas()
    assert list(frame.columns) == ["uid", "soma_uid", "mean_scale"]
    assert [str(t) for t in frame.dtypes] == [INTEGER, INTEGER, FLOAT]


def test_pandas_is_not_imported_with_the_package():
    code = "import sys, glialink; sys.exit('pandas' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", code]).returncode == 0


def values(frame):
    """The cells as Python objects, every missing one None."""
    objects = frame.astype(object)
    return objects.where(frame.notna(), None)


def test_data_frames_of_the_example(example, analysed_file):
    tables = {"somas.csv": analysed_file.somas, "extensions.csv": analysed_file.extensions,
              "sholl.csv": analysed_file.sholl}
    for name, table in tables.items():
        written = pd.read_csv(example.cli_output / name)
        for frame in (pd.DataFrame(table), table.to_pandas()):
            assert list(frame.columns) == list(written.columns), name
            pd.testing.assert_frame_equal(values(frame), values(written), check_dtype=False)
    extensions = analysed_file.extensions.to_pandas()
    for column in ("uid", "soma_uid", "parent_uid", "phase", "voxels", "path_steps"):
        assert str(extensions[column].dtype) == INTEGER, column
    assert str(extensions["parent_kind"].dtype) == STRING
    assert extensions["soma_uid"].isna().any() and extensions["soma_uid"].notna().any()
    assert str(analysed_file.somas.to_pandas()["volume_um3"].dtype) == FLOAT
    attempts = analysed_file.attempts.to_pandas()
    assert [str(t) for t in attempts.dtypes] == [INTEGER, INTEGER, INTEGER, INTEGER, BOOLEAN]
    assert len(attempts) == analysed_file.console.count(" <-?-> Ext.")


def console_attempts(console):
    """(phase, soma, extension, end point, made) of each attempt line, the phase by its
    section."""
    phases = {"--- Soma <-> Extension": 1, "--- Extension <-> Extension": 2}
    attempt = re.compile(r"    Soma\.(\d+) <-\?-> Ext\.(\d+)\((\d+)\)(: Made)?\Z")
    rows, phase = [], None
    for line in console.splitlines():
        phase = phases.get(line, None if line.startswith("--- ") else phase)
        if match := attempt.match(line):
            soma, extension, end_point, made = match.groups()
            rows.append((phase, int(soma), int(extension), int(end_point), made is not None))
    return rows


def test_an_analysis_hands_its_tables_trees_and_attempts_over_as_values(example, parameters,
                                                                       analysed_file,
                                                                       monkeypatch, tmp_path):
    # With every text of the analysis out of reach (its console, the CSV and SWC readers),
    # they are still those of the files it writes and of the lines it prints.
    expected_attempts = console_attempts(analysed_file.console)
    assert {row[0] for row in expected_attempts} == {1, 2}
    analysed_file.write(tmp_path)
    files = glialink.read_results(tmp_path)
    expected_tables = {name: getattr(files, name) for name in ("somas", "extensions", "sholl")}
    expected_trees = files.trees

    def refused(*_):
        raise AssertionError("the analysis in memory read text")

    monkeypatch.setattr(csv, "reader", refused)
    monkeypatch.setattr(glialink._result, "_swc_nodes", refused)
    monkeypatch.setattr(glialink._core._Analysis, "console", property(refused))
    result = glialink.analyse(example.volume, parameters)
    for name, expected in expected_tables.items():
        table = getattr(result, name)
        assert table.kinds == expected.kinds, name
        pd.testing.assert_frame_equal(table.to_pandas(), expected.to_pandas())
    assert result.trees.keys() == expected_trees.keys() and result.trees
    for uid, nodes in expected_trees.items():
        assert result.trees[uid].dtype == nodes.dtype
        np.testing.assert_array_equal(result.trees[uid], nodes)
    assert [tuple(row) for row in result.attempts] == expected_attempts
    assert result.attempts.kinds == {"phase": "integer", "soma_uid": "integer",
                                     "extension_uid": "integer", "end_point": "integer",
                                     "made": "boolean"}
