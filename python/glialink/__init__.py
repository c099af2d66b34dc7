"""glialink: finds glial cells (somas) and their processes (extensions) in 3-D fluorescence
microscopy volumes and links every extension it can to a soma along minimum-cost paths.

The analysis is the command line's, run in this process on a file or a NumPy array:

    import glialink
    parameters = glialink.Parameters.from_file("params.txt")
    result = glialink.analyse("volume.tif", parameters)   # keeps the file's voxel size
    print(result.console)
    somas = result.somas.to_pandas()                       # when pandas is there

Parameters    the parameters of the parameter file, as keywords or read from a file
analyse       runs the analysis; returns a Result
read_results  the Result of a folder that an analysis wrote
Result        label arrays, voxel size, tables, trees, diagnostics, napari layers, write()
Table         the rows of one result table, as records, with to_pandas() and to_dict()
"""

from . import _core
from ._core import Parameters
from ._result import Result, _Analysed, read_results
from ._tables import Table

Parameters.__module__ = __name__  # documented with the package
Result.__module__ = __name__
Table.__module__ = __name__
__all__ = ["Parameters", "analyse", "read_results", "Result", "Table"]
__version__ = _core.__version__


def analyse(volume, parameters, *, progress=None):
    """Analyses a volume as the command line does and returns a Result.

    volume       a path to a volume file, a 3-D NumPy array (depth, row, column; any integer
                 type of 8 to 64 bits, float32 or float64; any memory order), or None for the
                 parameters' data_path. The rows and columns from 512 on are analysed.
    parameters   a glialink.Parameters; data_path is not needed when volume is given.
    progress     None, or a callable progress(stage, fraction) fed by the progress events the
                 command line shows on a terminal (fraction None when the total is unknown).

    A file's voxel size is kept; an array has none, so without voxel_size in the parameters
    the results are in voxels, with a warning. The analysis releases the GIL. Ctrl-C
    (KeyboardInterrupt) or an exception raised by progress stops it, ends its worker processes
    and frees what it holds. Unusable input raises ValueError, a file or folder that cannot be
    read or written OSError, both with the command line's message. Warnings are Python
    warnings (errors under strict) and Result.warnings. With output_dir set, the results are
    written there too."""
    return Result(_Analysed(_core.analyse(volume, parameters, progress)))
