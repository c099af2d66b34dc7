"""Every way of writing a result folder writes the same files with the same bytes: the
command line, glialink.analyse with output_dir in its parameters, and write() of a result.

summary.json is compared with its date (written_at), run times (seconds_total and each stage's
seconds) and parameters.output_dir masked, which differ from run to run and folder to folder;
every other file byte for byte."""

import json

import pytest

import glialink


def masked_summary(folder):
    summary = json.loads((folder / "summary.json").read_text())
    summary["written_at"] = summary["seconds_total"] = None
    for stage in summary["stages"]:
        stage["seconds"] = None
    summary["parameters"]["output_dir"] = None
    return summary


def folder_written_by(door, small_example, tmp_path):
    folder = tmp_path / door
    parameters = glialink.Parameters.from_file(small_example.params)
    if door == "analyse with output_dir":
        glialink.analyse(small_example.volume, parameters.replace(output_dir=str(folder)))
    elif door == "write":
        glialink.analyse(small_example.volume, parameters.replace(output_dir=None)).write(folder)
    return folder


@pytest.mark.parametrize("door", ["analyse with output_dir", "write"])
def test_each_front_door_writes_the_command_lines_files(small_example, tmp_path, door):
    expected = small_example.cli_output
    folder = folder_written_by(door, small_example, tmp_path)
    names = sorted(p.name for p in folder.iterdir())
    assert names == sorted(p.name for p in expected.iterdir())
    assert "report.html" in names
    for name in names:
        if name == "summary.json":
            assert masked_summary(folder) == masked_summary(expected)
        else:
            assert (folder / name).read_bytes() == (expected / name).read_bytes(), name
