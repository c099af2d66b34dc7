"""Result tables: the rows of a table of the results as records, with a kind per column that
decides the Python values of the records and the dtypes of to_pandas(). An analysis in memory
hands its rows over as values; a result folder's are read from its CSV files."""

import csv
import io
import re
from collections import namedtuple
from collections.abc import Sequence

_INTEGER_TEXT = re.compile(r"-?[0-9]+\Z")
_BOOLEAN_TEXT = {"true": True, "True": True, "false": False, "False": False}
# Identifiers and counts are integers; switches are booleans, whatever their column holds.
_INTEGER_NAME = re.compile(
    r"(?:^|_)(?:uid|phase|voxels|points?|extensions|steps|intersections|processes|order|count)\Z")
_BOOLEAN_NAME = re.compile(r"(?:has|is|touches)_.+|made\Z")
_PANDAS_DTYPES = {"integer": "Int64", "boolean": "boolean", "float": "float64",
                  "string": "string"}


def _field(text):
    """One CSV field: None when empty, an int, a float, True or False, or the text."""
    if text == "":
        return None
    if _INTEGER_TEXT.match(text):
        return int(text)
    if text in _BOOLEAN_TEXT:
        return _BOOLEAN_TEXT[text]
    try:
        return float(text)
    except ValueError:
        return text


def _kind(name, values):
    """integer, boolean, float or string: by the name for identifiers, counts and switches,
    else by the values (float when every value is a number, as the measures are)."""
    present = [v for v in values if v is not None]
    if any(isinstance(v, str) for v in present):
        return "string"
    if _BOOLEAN_NAME.fullmatch(name) and all(v in (0, 1) for v in present):
        return "boolean"
    if present and all(isinstance(v, bool) for v in present):
        return "boolean"
    if _INTEGER_NAME.search(name) and all(
            isinstance(v, int) or float(v).is_integer() for v in present):
        return "integer"
    return "float"


_CONVERT = {"integer": int, "boolean": bool, "float": float, "string": str}


class Table(Sequence):
    """The rows of a result table, in uid order, each a record (a named tuple) whose fields
    are the columns of the CSV file the command line writes; an empty field is None.

    Identifiers and counts are int, switches bool, measures float. pandas.DataFrame(table)
    takes the records as they are; table.to_pandas() gives a DataFrame with nullable integer
    and boolean columns, so that an empty field is missing (<NA>, NaN for measures) and the
    identifiers stay integers. to_dict() gives {column: [values]}."""

    def __init__(self, columns, rows):
        self.columns = tuple(columns)
        rows = [list(row) for row in rows]
        by_column = [[row[i] for row in rows] for i in range(len(self.columns))]
        self.kinds = {c: _kind(c, v) for c, v in zip(self.columns, by_column)}
        convert = [_CONVERT[self.kinds[c]] for c in self.columns]
        record = namedtuple("Record", self.columns, rename=True)
        self._rows = [record(*(None if v is None else f(v) for f, v in zip(convert, row)))
                      for row in rows]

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
        return {c: [r[i] for r in self._rows] for i, c in enumerate(self.columns)}

    def to_pandas(self):
        """A pandas.DataFrame of the table: Int64 for identifiers and counts, boolean for
        switches, float64 for measures, string for text; empty fields are missing."""
        import pandas

        return pandas.DataFrame(
            {c: pandas.array(v, dtype=_PANDAS_DTYPES[self.kinds[c]])
             for c, v in self.to_dict().items()},
            columns=list(self.columns))

    def __repr__(self):
        return f"glialink.Table({len(self)} rows: {', '.join(self.columns)})"
