"""Bad input raises ValueError or OSError with the command line's message: arrays that are not
3-D volumes of real numbers, parameters of the wrong kind or missing, files that are not there."""

import re

import numpy as np
import pytest
import tifffile

import glialink
from conftest import parameter_text, run_cli


REQUIRED = dict(soma_low_c=0.35, soma_high_c=0.6, ext_low_c=100.0, ext_high_c=0.1,
                soma_selem_c=[[0, 1, 0], [1, 1, 1], [0, 1, 0]], max_straight_sq_dist_c=100,
                max_weighted_length_c=0.05, min_area_c=100)


@pytest.fixture
def parameters():
    """The example's settings without a volume: refusals need no example run."""
    return glialink.Parameters(**REQUIRED)


def cli_message(tmp_path, text, name="p.txt"):
    (tmp_path / name).write_text(text)
    cli = run_cli(tmp_path / name, cwd=tmp_path)
    assert cli.returncode != 0
    return cli.stderr.strip().split("\n")[-1].removeprefix("glialink: ")


@pytest.mark.parametrize("array, message", [
    (np.zeros((600, 600), np.uint16),
     "the volume array has 2 dimension(s), shape (600, 600); a 3-D array (depths, rows, "
     "columns) is needed"),
    (np.zeros((4, 600, 600), np.complex64),
     "the volume array holds complex64 values; integers of 8 to 64 bits, float32 or float64 "
     "are needed"),
    (np.zeros((4, 600, 600), bool), "the volume array holds bool values"),
    (np.zeros((4, 600, 600), np.float16), "the volume array holds float16 values"),
    (np.zeros((0, 0, 0), np.uint8),
     "the volume array of 0 x 0 x 0 (depths x rows x columns) holds a single plane or none"),
    (np.zeros((1, 600, 600), np.uint8), "the volume array of 1 x 600 x 600"),
])
def test_unusable_arrays(parameters, array, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        glialink.analyse(array, parameters)


def test_an_array_too_small_for_the_crop_gets_the_files_message(parameters, tmp_path):
    array = np.ones((4, 512, 600), np.uint16)
    tifffile.imwrite(tmp_path / "small.tif", array, photometric="minisblack")
    message = cli_message(tmp_path, parameter_text(tmp_path / "small.tif"))
    reason = message.split("': ", 1)[1]
    assert reason.startswith("the volume of 4 x 512 x 600")
    with pytest.raises(ValueError) as raised:
        glialink.analyse(array, parameters)
    assert str(raised.value) == "the volume array: " + reason


@pytest.mark.parametrize("name, python_value, file_value", [
    ("soma_low_c", "x", "'x'"),
    ("min_area_c", 1.5, "1.5"),
    ("soma_selem_c", [[0, 0], [0, 0]], "[[0, 0], [0, 0]]"),
    ("soma_selem_c", [[1, 0], [1]], "[[1, 0], [1]]"),
    ("voxel_size", [1, 2], "[1, 2]"),
    ("output_dir", "", "''"),
    ("data_path", "v.tif\0.txt", "'v.tif\0.txt'"),
    ("output_dir", "out\0/elsewhere", "'out\0/elsewhere'"),
])
def test_bad_parameters_have_the_files_reason(tmp_path, name, python_value, file_value):
    text = (parameter_text("v.tif").replace("'v.tif'", file_value) if name == "data_path"
            else parameter_text("v.tif", **{name: file_value}))
    message = cli_message(tmp_path, text)
    assert message.startswith(f"{tmp_path / 'p.txt'}:")
    reason = message.split(f": {name}: ", 1)[1]
    with pytest.raises(ValueError) as raised:
        glialink.Parameters(**{**REQUIRED, name: python_value})
    assert str(raised.value) == f"Parameters: {name}: {reason}"
    with pytest.raises(ValueError) as raised:
        glialink.Parameters.from_file(tmp_path / "p.txt")
    assert str(raised.value) == message


@pytest.mark.parametrize("name, value", [
    ("soma_low_c", float("nan")),
    ("soma_high_c", np.float32("nan")),
    ("max_straight_sq_dist_c", float("nan")),
    ("max_weighted_length_c", float("inf")),
    ("ext_low_c", -np.inf),
    ("soma_selem_c", [[0, 1, 0], [1, float("nan"), 1], [0, 1, 0]]),
    ("soma_selem_c", np.array([[1.0, np.inf]])),
    ("voxel_size", (1.0, float("nan"), 0.2)),
    ("in_parallel", float("nan")),
])
def test_numbers_that_a_file_cannot_hold_are_refused(name, value):
    found = "nan" if "nan" in repr(value) else "-inf" if "-" in repr(value) else "inf"
    with pytest.raises(ValueError) as raised:
        glialink.Parameters(**{**REQUIRED, name: value})
    assert str(raised.value) == f"Parameters: {name}: a finite number is needed, found {found}"


def test_missing_and_unknown_parameters():
    with pytest.raises(ValueError, match=r"^Parameters: ext_low_c, min_area_c: required "
                                         r"parameters not set$"):
        glialink.Parameters(**{k: v for k, v in REQUIRED.items()
                               if k not in ("ext_low_c", "min_area_c")})
    with pytest.raises(TypeError, match=r"'soma_low' \(did you mean soma_low_c\?\)"):
        glialink.Parameters(**REQUIRED, soma_low=0.3)
    with pytest.raises(TypeError, match="found dict"):
        glialink.Parameters(**{**REQUIRED, "min_area_c": {}})


def test_files_that_are_not_there(parameters, tmp_path):
    message = cli_message(tmp_path, parameter_text(tmp_path / "absent.tif"))
    with pytest.raises(OSError) as raised:
        glialink.analyse(tmp_path / "absent.tif", parameters)
    assert str(raised.value) == message
    with pytest.raises(OSError, match="cannot read parameter file"):
        glialink.Parameters.from_file(tmp_path / "absent.txt")
    (tmp_path / "folder.txt").mkdir()
    with pytest.raises(OSError) as raised:
        glialink.Parameters.from_file(tmp_path / "folder.txt")
    assert str(raised.value) == (f"cannot read parameter file '{tmp_path / 'folder.txt'}': "
                                 "it is a folder, not a file")
    with pytest.raises(ValueError, match="no volume"):
        glialink.analyse(None, glialink.Parameters(**REQUIRED))


def test_an_output_folder_that_cannot_be_made_is_an_os_error(parameters, tmp_path):
    (tmp_path / "out").write_text("")
    with pytest.raises(OSError, match="exists and is not a folder"):
        glialink.analyse(np.ones((4, 600, 600), np.uint16),
                         parameters.replace(output_dir=str(tmp_path / "out")))


def test_warnings_are_python_warnings_and_errors_under_strict(tmp_path):
    swapped = {**REQUIRED, "soma_low_c": 0.7, "soma_high_c": 0.6}
    cli = run_cli_warning(tmp_path, parameter_text("v.tif", soma_low_c="0.7", soma_high_c="0.6"))
    reason = cli.split(": soma_low_c: ", 1)[1]
    empty = np.zeros((0, 0, 0), np.uint8)  # refused after the warnings
    with pytest.warns(UserWarning, match=re.escape(f"Parameters: soma_low_c: {reason}")):
        with pytest.raises(ValueError, match="single plane"):
            glialink.analyse(empty, glialink.Parameters(**swapped))
    with pytest.raises(ValueError, match=re.escape(reason) + ".*\nstrict is set"):
        glialink.analyse(empty, glialink.Parameters(**swapped, strict=True))


def run_cli_warning(tmp_path, text):
    (tmp_path / "p.txt").write_text(text)
    cli = run_cli(tmp_path / "p.txt", cwd=tmp_path)
    return next(line for line in cli.stderr.splitlines() if "warning:" in line)


@pytest.mark.parametrize("file_lines, keywords, expected", [
    # A value set anew is located at its keyword, not at the line of the file it replaced.
    ({"soma_low_c": "0.7"}, {"soma_low_c": 0.9},
     ["Parameters.replace: soma_low_c: 0.9 is above soma_high_c 0.6"]),
    ({}, {"soma_high_c": 3},
     ["Parameters.replace: soma_high_c: 3.0 is above 1"]),
    # A value put right takes its warning along, that of the file's line included.
    ({"soma_low_c": "0.7"}, {"soma_low_c": 0.3}, []),
    ({"with_plot": '"False"'}, {"with_plot": False}, []),
    # The file's line stays where the file's value stays.
    ({"soma_low_c": "0.7"}, {"min_area_c": 50}, ["p.txt:2: soma_low_c: 0.7 is above"]),
])
def test_warnings_after_replace_name_the_keyword(tmp_path, file_lines, keywords, expected):
    (tmp_path / "p.txt").write_text(parameter_text("v.tif", **file_lines))
    replaced = glialink.Parameters.from_file(tmp_path / "p.txt").replace(**keywords)
    assert len(replaced.warnings) == len(expected)
    for warning, start in zip(replaced.warnings, expected):
        assert warning.startswith(str(tmp_path / start) if start.startswith("p.txt") else start)
