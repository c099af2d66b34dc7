"""A written result folder read back as the same Result as the analysis in memory; the
diagnostics equal to the command line's summary.json, and written by write(); the napari
manifest and its reader, without napari."""

import importlib
import importlib.metadata
import importlib.resources
import json

import numpy as np
import pytest
import yaml

import glialink
from glialink._napari import get_reader

LABELS = ("soma_labels", "extension_labels", "somas_with_extensions_labels")


@pytest.fixture(scope="module")
def written(analysed_file, tmp_path_factory):
    folder = tmp_path_factory.mktemp("written") / "out"
    analysed_file.write(folder)
    return folder


def cli_summary(example):
    return json.loads((example.cli_output / "summary.json").read_text())


def test_diagnostics_are_the_command_lines(example, analysed_file, written):
    expected = cli_summary(example)["diagnostics"]
    assert set(expected) == {"soma_detection", "extension_detection", "soma_to_extension",
                             "extension_to_extension"}
    assert analysed_file.diagnostics == expected
    assert json.loads((written / "summary.json").read_text())["diagnostics"] == expected


@pytest.mark.parametrize("folder", ["written", "cli"])
def test_read_results_is_the_result_in_memory(example, analysed_file, written, folder):
    back = glialink.read_results(written if folder == "written" else example.cli_output)
    for name in LABELS:
        array = getattr(back, name)
        assert array.dtype == getattr(analysed_file, name).dtype, name
        np.testing.assert_array_equal(array, getattr(analysed_file, name), err_msg=name)
    for name in ("somas", "extensions", "sholl"):
        table = getattr(back, name)
        assert table.to_dict() == getattr(analysed_file, name).to_dict(), name
        assert table.kinds == getattr(analysed_file, name).kinds, name
    assert back.trees.keys() == analysed_file.trees.keys() and back.trees
    for uid, nodes in analysed_file.trees.items():
        np.testing.assert_array_equal(back.trees[uid], nodes)
        assert nodes["index"][0] == 1 and nodes["type"][0] == 1 and nodes["parent"][0] == -1
    assert (back.voxel_size, back.voxel_size_source) == (analysed_file.voxel_size, "none")
    assert back.region_origin == analysed_file.region_origin == (0, 512, 512)
    assert back.diagnostics == analysed_file.diagnostics
    assert back.summary["counts"] == analysed_file.summary["counts"]
    assert [s["stage"] for s in back.stages][:-1] == [s["stage"] for s in analysed_file.stages]
    assert back.console is None and back.attempts is None
    for (d, k, t), (d2, k2, t2) in zip(back.napari_layers(), analysed_file.napari_layers()):
        np.testing.assert_array_equal(d, d2)
        assert (k, t) == (k2, t2)


def test_read_results_of_what_is_no_result(written, tmp_path):
    with pytest.raises(FileNotFoundError, match="no summary.json"):
        glialink.read_results(tmp_path)
    (tmp_path / "summary.json").write_text('{"program": "other"}')
    with pytest.raises(ValueError, match="not a summary of glialink results"):
        glialink.read_results(tmp_path)
    with pytest.raises(TypeError, match="written already"):
        glialink.read_results(written).write(tmp_path / "copy")
    assert not (tmp_path / "copy").exists()


def test_napari_manifest_declares_the_reader():
    text = (importlib.resources.files("glialink") / "napari.yaml").read_text()
    manifest = yaml.safe_load(text)
    assert manifest["name"] == "glialink"
    commands = {c["id"]: c for c in manifest["contributions"]["commands"]}
    for command in commands.values():
        assert command["id"].startswith("glialink.")
        module, name = command["python_name"].split(":")
        assert callable(getattr(importlib.import_module(module), name))
    readers = manifest["contributions"]["readers"]
    assert readers and all(r["command"] in commands for r in readers)
    assert all(r["accepts_directories"] for r in readers)
    points = importlib.metadata.entry_points(group="napari.manifest")
    assert [p.value for p in points if p.name == "glialink"] == ["glialink:napari.yaml"]


def test_napari_reader_opens_folders_and_label_stacks(written, analysed_file):
    expected = analysed_file.napari_layers()
    for path in (written, str(written), [str(written)]):
        layers = get_reader(path)(path)
        assert [k for _, k, _ in layers] == [k for _, k, _ in expected]
    (stack,) = get_reader(written / "extension_labels.tif")(written / "extension_labels.tif")
    np.testing.assert_array_equal(stack[0], analysed_file.extension_labels)
    assert stack[1] == expected[1][1] and stack[2] == "labels"


@pytest.mark.parametrize("path", ["somas.csv", "soma_1.swc", "absent.tif", "elsewhere"])
def test_napari_reader_leaves_other_paths(written, tmp_path, path):
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "soma_labels.tif").write_bytes(b"")  # a label stack name without a summary
    target = tmp_path / path if path == "elsewhere" else written / path
    assert get_reader(target) is None
    assert get_reader(tmp_path / "soma_labels.tif") is None
    assert get_reader([str(written), str(written)]) is None
