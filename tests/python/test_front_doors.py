"""Every way of writing a result folder writes the same files with the same bytes: the
command line, glialink.analyse with output_dir in its parameters (on the file and on its
array), and write() of a result.

summary.json is compared with its date (written_at), run times (seconds_total and each stage's
seconds) and parameters.output_dir masked, which differ from run to run and folder to folder;
every other file byte for byte. An array has no file: its summary, report and SWC headers name
another input, so of those only the names are compared."""

import json

import pytest
import tifffile

import glialink

NAMING_THE_INPUT = {"summary.json", "report.html", "soma_1.swc", "soma_2.swc"}


def masked_summary(folder):
    summary = json.loads((folder / "summary.json").read_text())
    summary["written_at"] = summary["seconds_total"] = None
    for stage in summary["stages"]:
        stage["seconds"] = None
    summary["parameters"]["output_dir"] = None
    return summary


def analyse_with_output_dir(volume, parameters, folder):
    glialink.analyse(volume, parameters.replace(output_dir=str(folder)))


def analyse_array_with_output_dir(volume, parameters, folder):
    glialink.analyse(tifffile.imread(volume), parameters.replace(output_dir=str(folder)))


def write(volume, parameters, folder):
    glialink.analyse(volume, parameters.replace(output_dir=None)).write(folder)


@pytest.mark.parametrize("door, same_input", [
    (analyse_with_output_dir, True),
    (analyse_array_with_output_dir, False),
    (write, True),
])
def test_each_front_door_writes_the_command_lines_files(small_example, tmp_path, door,
                                                         same_input):
    expected = small_example.cli_output
    folder = tmp_path / "out"
    door(small_example.volume, glialink.Parameters.from_file(small_example.params), folder)
    names = sorted(p.name for p in folder.iterdir())
    assert names == sorted(p.name for p in expected.iterdir())
    assert "report.html" in names
    assert NAMING_THE_INPUT <= set(names)
    for name in names:
        if name == "summary.json" and same_input:
            assert masked_summary(folder) == masked_summary(expected)
        elif name not in NAMING_THE_INPUT or same_input:
            assert (folder / name).read_bytes() == (expected / name).read_bytes(), name
