"""The napari reader of napari.yaml: a result folder, or one of its label stacks, as label
layers in micrometres on the frame of the analysed volume. napari itself is not needed here."""

import os

from ._result import LABEL_STACKS, read_results


def get_reader(path):
    """The reader of `path` when it is a result folder (it holds summary.json) or a label stack
    beside one; None otherwise, so that napari asks another reader."""
    if isinstance(path, (list, tuple)):
        if len(path) != 1:
            return None
        path = path[0]
    path = os.fspath(path)
    if os.path.isdir(path):
        folder, names = path, LABEL_STACKS
    else:
        folder, file_name = os.path.split(path)
        stem, extension = os.path.splitext(file_name)
        if extension != ".tif" or stem not in LABEL_STACKS:
            return None
        names = (stem,)
    if not os.path.isfile(os.path.join(folder or ".", "summary.json")):
        return None

    def read(_):
        layers = read_results(folder or ".").napari_layers()
        return [layer for layer in layers if layer[1]["name"] in names]

    return read
