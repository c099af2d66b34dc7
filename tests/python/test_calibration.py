"""The voxel size on the result and its frames: a file's calibration kept, an array's absent
with a warning, a voxel_size parameter for either; napari layers in micrometres on the input's
frame; column names that claim micrometres only where there are values."""

import re

import numpy as np
import pytest
import tifffile

import glialink

SIZE = (1.5, 0.25, 0.25)  # depth, row, column in micrometres
NO_VOXEL_SIZE = "the volume array has no voxel size"


@pytest.fixture(scope="module")
def calibrated(example, tmp_path_factory):
    """The example volume as an ImageJ stack with a voxel size, written by tifffile."""
    path = tmp_path_factory.mktemp("calibrated") / "calibrated.tif"
    tifffile.imwrite(path, tifffile.imread(example.volume), imagej=True,
                     resolution=(1 / SIZE[2], 1 / SIZE[1]),
                     metadata={"axes": "ZYX", "spacing": SIZE[0], "unit": "micron"})
    return path


@pytest.fixture(scope="module")
def from_file(calibrated, parameters):
    return glialink.analyse(calibrated, parameters)


@pytest.fixture(scope="module")
def from_array(example, parameters):
    with pytest.warns(UserWarning, match=NO_VOXEL_SIZE):
        return glialink.analyse(tifffile.imread(example.volume), parameters)


def micrometre_columns(table):
    return [c for c in table.columns if re.search(r"_um[23]?\Z", c)]


@pytest.mark.slow
@pytest.mark.parametrize("source, size, where, scale, translate", [
    ("from_file", SIZE, "ImageJ", SIZE, (0.0, 128.0, 128.0)),
    ("from_array", None, "none", (1.0, 1.0, 1.0), (0.0, 512.0, 512.0)),
])
def test_voxel_size_and_napari_layers(source, size, where, scale, translate, request):
    result = request.getfixturevalue(source)
    assert result.voxel_size == size and result.voxel_size_source == where
    assert result.region_origin == (0, 512, 512)
    layers = result.napari_layers()
    assert [(k["name"], t) for _, k, t in layers] == [
        ("soma_labels", "labels"), ("extension_labels", "labels"),
        ("somas_with_extensions_labels", "labels")]
    for data, keywords, _ in layers:
        assert data is getattr(result, keywords["name"])
        assert keywords["scale"] == pytest.approx(scale)
        assert keywords["translate"] == pytest.approx(translate)
        assert keywords["metadata"]["unit"] == ("micrometre" if size else "voxel")


def test_columns_claim_micrometres_only_with_a_voxel_size(from_file, from_array):
    def filled(table):
        return [c for c in micrometre_columns(table) if any(getattr(r, c) is not None for r in table)]

    for table in (from_file.somas, from_file.extensions, from_file.sholl):
        assert filled(table) == micrometre_columns(table) != []
    for table in (from_array.somas, from_array.extensions, from_array.sholl):
        assert filled(table) == []
    assert "radius_vx" in from_array.sholl.columns
    assert from_array.warnings[0].startswith(NO_VOXEL_SIZE)
    assert not any(w.startswith(NO_VOXEL_SIZE) for w in from_file.warnings)


def test_voxel_size_parameter_gives_an_array_the_files_results(example, from_file, parameters,
                                                               recwarn):
    array = tifffile.imread(example.volume)
    result = glialink.analyse(array, parameters.replace(voxel_size=list(SIZE)))
    assert not [w for w in recwarn if NO_VOXEL_SIZE in str(w.message)]
    assert result.voxel_size == SIZE and result.voxel_size_source == "parameter file"
    for name in ("somas", "extensions", "sholl"):
        assert getattr(result, name).to_dict() == getattr(from_file, name).to_dict(), name
    for nodes, file_nodes in zip(result.trees.values(), from_file.trees.values()):
        np.testing.assert_array_equal(nodes, file_nodes)


def test_strict_refuses_an_array_without_a_voxel_size(example, parameters):
    with pytest.raises(ValueError, match=NO_VOXEL_SIZE + ".*\nstrict is set"):
        glialink.analyse(tifffile.imread(example.volume), parameters.replace(strict=True))
