"""glialink: finds glial cells (somas) and their processes (extensions) in 3-D fluorescence
microscopy volumes and links every extension it can to a soma along minimum-cost paths.

The analysis is the command line's, run in this process on a file or a NumPy array:

    import glialink, tifffile
    parameters = glialink.Parameters.from_file("params.txt")
    result = glialink.analyse(tifffile.imread("volume.tif"), parameters)
    print(result.console)
    somas = result.somas.to_dict()          # pandas.DataFrame(somas) when pandas is there

Parameters   the parameters of the parameter file, as keywords or read from a file
analyse      runs the analysis; returns a Result
Result       label arrays, tables, console text and write(output_dir)
Table        the rows of one result table, as records, with to_dict()
"""

import csv
import io
import re
from collections.abc import Sequence
from functools import cached_property
from types import SimpleNamespace

from . import _core
from ._core import Parameters

Parameters.__module__ = __name__  # documented with the package
__all__ = ["Parameters", "analyse", "Result", "Table"]
__version__ = _core.__version__

_INTEGER = re.compile(r"-?[0-9]+\Z")


def _field(text):
    """One CSV field as Python has it: None when empty, an int, a float, or the text."""
    if text == "":
        return None
    if _INTEGER.match(text):
        return int(text)
    try:
        return float(text)
    except ValueError:
        return text


class Table(Sequence):
    """The rows of a result table, in uid order, each a record whose attributes are the
    columns of the CSV file the command line writes (empty fields are None).

    to_dict() gives {column: [values]}, which pandas.DataFrame takes as it is."""

    def __init__(self, columns, rows):
        self.columns = tuple(columns)
        self._rows = [SimpleNamespace(**dict(zip(self.columns, row))) for row in rows]

    @classmethod
    def _from_csv(cls, text):
        reader = csv.reader(io.StringIO(text, newline=""))
        columns = next(reader, [])
        return cls(columns, ([_field(f) for f in row] for row in reader))

    def __getitem__(self, index):
        return self._rows[index]

    def __len__(self):
        return len(self._rows)

    def to_dict(self):
        """{column: [value of each row]}, in column order."""
        return {c: [getattr(r, c) for r in self._rows] for c in self.columns}

    def __repr__(self):
        return f"glialink.Table({len(self)} rows: {', '.join(self.columns)})"


_STAGE = re.compile(r"--- (.*)\Z")
_ATTEMPT = re.compile(r"    Soma\.([0-9]+) <-\?-> Ext\.([0-9]+)\(([0-9]+)\)(: Made)?\Z")
_PHASES = {"Soma <-> Extension": 1, "Extension <-> Extension": 2}


def _attempts(console):
    rows = []
    phase = None
    for line in console.splitlines():
        stage = _STAGE.match(line)
        if stage:
            phase = _PHASES.get(stage.group(1))
            continue
        attempt = _ATTEMPT.match(line)
        if attempt and phase:
            soma, extension, end_point, made = attempt.groups()
            rows.append([phase, int(soma), int(extension), int(end_point), made is not None])
    return Table(["phase", "soma_uid", "extension_uid", "end_point", "made"], rows)


class Result:
    """What one analysis found.

    soma_labels, extension_labels, somas_with_extensions_labels
        NumPy label arrays (depth, row, column) of the analysed region, equal to the label
        stacks the command line writes (uint16 when every label fits, else uint32); the region
        starts at region_origin of the input.
    somas, extensions
        Tables with the columns of somas.csv and extensions.csv.
    sholl
        The Table of sholl.csv when the analysis makes one, else None.
    attempts
        Every connection attempt of the console: phase (1 soma to extension, 2 extension to
        extension), soma_uid, extension_uid, end_point, made.
    console
        The text the command line prints on standard output.
    stages
        Each step's name, seconds, count, passes and attempts.
    write(output_dir)
        Writes the files the command line writes; returns their paths.
    """

    def __init__(self, analysis):
        self._analysis = analysis

    @property
    def console(self):
        return self._analysis.console

    @property
    def region_origin(self):
        return self._analysis.region_origin

    @cached_property
    def soma_labels(self):
        return self._analysis.soma_labels

    @cached_property
    def extension_labels(self):
        return self._analysis.extension_labels

    @cached_property
    def somas_with_extensions_labels(self):
        return self._analysis.somas_with_extensions_labels

    @cached_property
    def _tables(self):
        return {name: Table._from_csv(text) for name, text in self._analysis.tables}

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
        return _attempts(self.console)

    @property
    def stages(self):
        return self._analysis.stages

    def write(self, output_dir):
        """Writes the label stacks, tables, SWC trees and summary.json into output_dir (created
        when needed), as the command line does; returns the paths written."""
        import os

        return self._analysis.write(os.fspath(output_dir))

    def __repr__(self):
        return f"glialink.Result({len(self.somas)} somas, {len(self.extensions)} extensions)"


def analyse(volume, parameters, *, progress=None):
    """Analyses a volume as the command line does and returns a Result.

    volume       a path to a volume file, a 3-D NumPy array (depth, row, column; any integer
                 type of 8 to 64 bits, float32 or float64; any memory order), or None for the
                 parameters' data_path. The rows and columns from 512 on are analysed.
    parameters   a glialink.Parameters; data_path is not needed when volume is given.
    progress     None, or a callable progress(stage, fraction) fed by the progress events the
                 command line shows on a terminal (fraction None when the total is unknown).

    The analysis releases the GIL. Ctrl-C (KeyboardInterrupt) or an exception raised by
    progress stops it, ends its worker processes and frees what it holds. Unusable input
    raises ValueError, a file or folder that cannot be read or written OSError, both with the
    command line's message. Warnings of the parameters are Python warnings (errors under
    strict). With output_dir set, the results are written there too."""
    return Result(_core.analyse(volume, parameters, progress))
