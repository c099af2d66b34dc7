"""glialink.Parameters against the parameter table: every parameter of
tests/support/every_parameter.txt reads back as set, by keyword as from the file, and goes
back to its default when set to None."""

import ast
import re
from pathlib import Path

import pytest

import glialink

EVERY = Path(__file__).resolve().parents[1] / "support" / "every_parameter.txt"


def assignments():
    """(name, value) of every line of the file, in its order, the value as Python reads it."""
    found = []
    for line in EVERY.read_text().splitlines():
        if line.startswith("#") or " = " not in line:
            continue
        name, value = line.split(" = ", 1)
        found.append((name, ast.literal_eval(value)))
    return found


def plain(value):
    """Tuples as lists, for comparing with the file's arrays."""
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    return value


def required_names():
    return [name for name, kind in re.findall(r"^    (\w+) \(([^)]*)\): ",
                                               glialink.Parameters.__doc__, re.M)
            if kind.endswith(", required")]


def test_every_parameter_reads_back_as_set():
    every = glialink.Parameters.from_file(EVERY)
    values = every.to_dict()
    assert list(values) == [name for name, _ in assignments()]
    for name, value in assignments():
        assert plain(getattr(every, name)) == value, name
        assert plain(values[name]) == value, name


def test_keywords_give_what_the_file_gives():
    keywords = glialink.Parameters(**dict(assignments()))
    assert keywords.to_dict() == glialink.Parameters.from_file(EVERY).to_dict()


def test_none_puts_each_parameter_back_to_its_default():
    every = glialink.Parameters.from_file(EVERY)
    required = required_names()
    assert "data_path" in required and "soma_selem_c" in required
    defaults = glialink.Parameters(**{name: value for name, value in assignments()
                                      if name in required})
    for name, _ in assignments():
        if name in required:
            with pytest.raises(ValueError, match=f"{name}: a value is needed, found None"):
                every.replace(**{name: None})
        else:
            assert getattr(every.replace(**{name: None}), name) == getattr(defaults, name), name
