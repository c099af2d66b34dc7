"""What one analysis found, from the analysis in memory or read back from a result folder."""

import json
import os
import re
from functools import cached_property

import numpy as np

from . import _core
from ._tables import Table

LABEL_STACKS = ("soma_labels", "extension_labels", "somas_with_extensions_labels")
_ATTEMPT_COLUMNS = ("phase", "soma_uid", "extension_uid", "end_point", "made")
_SWC_NAME = re.compile(r"soma_([0-9]+)\.swc\Z")
SWC_DTYPE = np.dtype([("index", np.int64), ("type", np.int64), ("x", np.float64),
                      ("y", np.float64), ("z", np.float64), ("radius", np.float64),
                      ("parent", np.int64)])


def _swc_nodes(text):
    """The nodes of an SWC file as a structured array of its seven columns."""
    rows = [tuple(line.split()) for line in text.splitlines()
            if line.strip() and not line.lstrip().startswith("#")]
    nodes = np.empty(len(rows), dtype=SWC_DTYPE)
    for i, row in enumerate(rows):
        if len(row) != 7:
            raise ValueError(f"SWC line {i + 1} of the nodes has {len(row)} fields, not 7")
        nodes[i] = (int(row[0]), int(row[1]), float(row[2]), float(row[3]), float(row[4]),
                    float(row[5]), int(row[6]))
    return nodes


class _Analysed:
    """The analysis in memory: tables, trees and attempts made of its records (values handed
    over, no text read), the rest as the analysis offers it."""

    def __init__(self, analysis):
        self._analysis = analysis

    def __getattr__(self, name):
        return getattr(self._analysis, name)

    @property
    def tables(self):
        return [(name, Table(columns, rows)) for name, columns, rows in self._analysis.tables]

    @property
    def trees(self):
        return [(uid, np.array(nodes, dtype=SWC_DTYPE)) for uid, nodes in self._analysis.trees]

    @property
    def attempts(self):
        return Table(_ATTEMPT_COLUMNS, self._analysis.attempts)


class _Folder:
    """A written result folder, offering what the analysis in memory offers but the console and
    the attempts, which it does not hold."""

    console = None
    attempts = None

    def __init__(self, folder):
        self.folder = os.fspath(folder)
        summary_path = os.path.join(self.folder, "summary.json")
        try:
            with open(summary_path, encoding="utf-8") as file:
                self.summary = file.read()
        except FileNotFoundError:
            raise FileNotFoundError(
                f"{self.folder!r} holds no complete result: there is no summary.json") from None
        try:
            summary = json.loads(self.summary)
            self.files = [entry["name"] for entry in summary["files"]]
            self.region_origin = tuple(summary["label_stacks"]["origin"])
            self.stages = summary["stages"]
        except (ValueError, KeyError, TypeError) as error:
            raise ValueError(f"{summary_path!r} is not a summary of glialink results: "
                             f"{error}") from None
        self.warnings = []

    def _text(self, name):
        with open(os.path.join(self.folder, name), encoding="utf-8", newline="") as file:
            return file.read()

    def _label_stack(self, name):
        return _core._read_label_stack(os.path.join(self.folder, name + ".tif"))

    soma_labels = property(lambda self: self._label_stack("soma_labels"))
    extension_labels = property(lambda self: self._label_stack("extension_labels"))
    somas_with_extensions_labels = property(
        lambda self: self._label_stack("somas_with_extensions_labels"))

    @property
    def tables(self):
        return [(n, Table._from_csv(self._text(n))) for n in self.files if n.endswith(".csv")]

    @property
    def trees(self):
        return [(int(_SWC_NAME.match(n).group(1)), _swc_nodes(self._text(n)))
                for n in self.files if _SWC_NAME.match(n)]

    def write(self, output_dir):
        raise TypeError(f"this result was read from {self.folder!r}, where it is written "
                        "already; copy that folder instead")


class Result:
    """What one analysis found.

    soma_labels, extension_labels, somas_with_extensions_labels
        NumPy label arrays (depth, row, column) of the analysed region, equal to the label
        stacks the command line writes (uint16 when every label fits, else uint32); the region
        starts at region_origin of the input.
    voxel_size, voxel_size_source
        (depth, row, column) of a voxel in micrometres, or None when it is not known, and
        where it came from ("parameter file", the volume file's format, or "none").
    napari_layers()
        The label arrays as napari layer data, in micrometres on the input's frame.
    somas, extensions, sholl
        Tables with the columns of somas.csv, extensions.csv and sholl.csv; table.to_pandas().
    attempts
        Every connection attempt of the run: phase (1 soma to extension, 2 extension to
        extension), soma_uid, extension_uid, end_point, made (None for a result read back).
    trees
        {soma uid: the nodes of its SWC tree as a structured array}.
    summary, diagnostics, warnings
        The run summary of summary.json as a dict, its detection diagnostics, and the
        warnings of the run.
    console
        The text the command line prints on standard output (None for a result read back).
    stages
        Each step's name, seconds, count, passes and attempts.
    write(output_dir)
        Writes the files the command line writes; returns their paths.
    """

    def __init__(self, source):
        self._source = source

    @property
    def console(self):
        return self._source.console

    @property
    def region_origin(self):
        return tuple(self._source.region_origin)

    @cached_property
    def soma_labels(self):
        return self._source.soma_labels

    @cached_property
    def extension_labels(self):
        return self._source.extension_labels

    @cached_property
    def somas_with_extensions_labels(self):
        return self._source.somas_with_extensions_labels

    @cached_property
    def summary(self):
        return json.loads(self._source.summary)

    @property
    def voxel_size(self):
        size = self.summary["voxel_size"]["um"]
        return None if size is None else tuple(float(s) for s in size)

    @property
    def voxel_size_source(self):
        return self.summary["voxel_size"]["source"]

    @property
    def diagnostics(self):
        return self.summary["diagnostics"]

    @property
    def warnings(self):
        # The summary lists every warning of the run, those of the parameters first.
        return list(self.summary.get("warnings", []))

    @cached_property
    def _tables(self):
        return dict(self._source.tables)

    @property
    def somas(self):
        return self._tables["somas.csv"]

    @property
    def extensions(self):
        return self._tables["extensions.csv"]

    @property
    def sholl(self):
        return self._tables.get("sholl.csv")

    @cached_property
    def attempts(self):
        return self._source.attempts

    @cached_property
    def trees(self):
        return dict(self._source.trees)

    @property
    def stages(self):
        return self._source.stages

    def napari_layers(self):
        """[(data, {"name", "scale", "translate", "metadata"}, "labels")] for the three label
        arrays: scale the voxel size and translate region_origin times it, so that the layers
        lie on the raw stack in micrometres (in voxels, scale 1, without a voxel size).
        viewer.add_labels(data, **keywords) takes each."""
        scale = self.voxel_size or (1.0, 1.0, 1.0)
        translate = tuple(o * s for o, s in zip(self.region_origin, scale))
        unit = "micrometre" if self.voxel_size else "voxel"
        metadata = {"unit": unit, "voxel_size_source": self.voxel_size_source,
                    "region_origin": self.region_origin}
        return [(getattr(self, name),
                 {"name": name, "scale": scale, "translate": translate,
                  "metadata": dict(metadata)},
                 "labels") for name in LABEL_STACKS]

    def write(self, output_dir):
        """Writes the label stacks, tables, SWC trees and summary.json into output_dir (created
        when needed), as the command line does; returns the paths written."""
        return self._source.write(os.fspath(output_dir))

    def __repr__(self):
        return f"glialink.Result({len(self.somas)} somas, {len(self.extensions)} extensions)"


def read_results(folder):
    """The Result of a written result folder: label stacks, tables, trees and summary as the
    analysis gave them (console and attempts are None: the folder does not hold them).
    FileNotFoundError when the folder holds no summary.json (no complete result)."""
    return Result(_Folder(folder))
