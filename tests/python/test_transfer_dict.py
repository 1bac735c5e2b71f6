"""Whole identifiers between the runtime and Python dictionaries, and round trips
through pandas and polars."""
import datetime as dt

import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

pytestmark = pytest.mark.smoke

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-03", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer"},
    {"kind": "string_parameter", "name": "s", "domain": ["i"]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "ce", "domain": ["i"], "range": "Days"},
    {"kind": "parameter", "name": "c", "domain": ["t"]},
    {"kind": "parameter", "name": "ct", "domain": ["t", "i"]},
    {"kind": "parameter", "name": "x", "data": 2.5},
]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    return api


@pytest.mark.parametrize("name, data, expected", [
    ("p", {("a", "x"): 1.0, ("b", "y"): 2}, {("a", "x"): 1.0, ("b", "y"): 2.0}),
    ("n", {"a": 1.4, "b": 2.5, "c": -2.5}, {"a": 1.0, "b": 3.0, "c": -3.0}),
    ("s", {"a": "ü" * 3000}, {"a": "ü" * 3000}),
    ("e", {"a": "y", "b": "new"}, {"a": "y", "b": "new"}),
    ("x", {(): 7.0}, {(): 7.0}),
    ("p", {}, {}),
], ids=["tuple-keys", "integers-rounded", "long-text", "element-values", "scalar", "empty"])
def test_round_trip(api, name, data, expected):
    api.add_values(name, data, {})
    assert api.get_values(name) == expected


def test_values_are_floats_and_absent_identifiers_empty(api):
    api.add_values("n", {"a": 3}, {})
    assert type(api.get_values("n")["a"]) is float
    assert api.get_values("p") == {}


def test_keys_may_be_any_sequence_of_names(api):
    class Key:  # an iterable key object (lists cannot be dictionary keys)
        def __init__(self, *names):
            self.names = names

        def __iter__(self):
            return iter(self.names)

    api.add_values("p", {Key("a", "x"): 1.0, ("b", "y"): 2.0}, {})
    assert api.get_values("p") == {("a", "x"): 1.0, ("b", "y"): 2.0}


# Each row: the identifier, what it holds before, the refused data (with valid
# entries beside the bad one where that shows the write is all or nothing).
P_BEFORE, N_BEFORE, X_BEFORE = {("b", "y"): 5.0}, {"b": 5}, {(): 1.0}
VALID_P = {("a", "y"): 1.0}


@pytest.mark.parametrize("name, before, data, error, message", [
    ("p", P_BEFORE, {**VALID_P, ("a",): 1.0}, RuntimeError,
     r"^Key \('a',\) has 1 elements, but identifier p has dimension 2$"),
    ("p", P_BEFORE, {**VALID_P, ("a", "x", "z"): 1.0}, RuntimeError,
     r"^Key \('a', 'x', 'z'\) has 3 elements, but identifier p has dimension 2$"),
    ("x", X_BEFORE, {"a": 1.0}, RuntimeError, r"^Key 'a' has 1 elements, but identifier x has dimension 0$"),
    ("p", P_BEFORE, {**VALID_P, "ax": 1.0}, RuntimeError,
     r"^Key 'ax' has 1 elements, but identifier p has dimension 2$"),
    ("p", P_BEFORE, {**VALID_P, 3: 1.0}, TypeError, "not iterable"),
    ("n", N_BEFORE, {("a", "b"): 1.0}, RuntimeError,
     r"^Key \('a', 'b'\) has 2 elements, but identifier n has dimension 1$"),
    ("n", N_BEFORE, {5: 1.0}, TypeError, "^elements of index i are texts; got int 5$"),
    ("p", P_BEFORE, {**VALID_P, ("a", "x"): "text"}, TypeError, "^identifier p holds numbers; got str 'text'$"),
    ("c", {dt.datetime(2024, 1, 2): 1.0}, {dt.datetime(2024, 1, 1): 2.0, dt.datetime(2024, 1, 4): 3.0}, ValueError,
     r"^c: the moment 2024-01-04 00:00:00 is in no time slot of t \(first slot 2024-01-01 00:00:00, "
     r"last slot 2024-01-03 00:00:00\)$"),
    ("c", {dt.datetime(2024, 1, 2): 1.0}, {"2024-01-01": 2.0, "not a date": 3.0}, ValueError,
     "^c: 'not a date' is neither a moment nor the name of a time slot of t"),
    ("ce", {"a": "2024-01-02"}, {"a": "2024-01-01", "b": dt.datetime(2023, 12, 31, 23)}, ValueError,
     "^ce: the moment 2023-12-31 23:00:00 is in no time slot of Days"),
    ("s", {"a": "kept"}, {"a": "new", "b": "first\x00second"}, ValueError,
     r"^identifier s: the text 'first\\x00second' holds U\+0000"),
    ("n", N_BEFORE, {"a": float("nan")}, ValueError, "^cannot store nan in the integer identifier n$"),
    ("n", N_BEFORE, {"a": 2.0 ** 40}, ValueError, "^cannot store 1099511627776.0 in the integer identifier n$"),
])
def test_bad_keys_and_values_write_nothing(api, name, before, data, error, message):
    api.add_values(name, before, {})
    held = api.get_values(name)
    with pytest.raises(error, match=message):
        api.add_values(name, data, {})
    assert api.get_values(name) == held


def test_checking_refuses_an_unknown_element_before_writing_anything(api):
    api.add_values("p", {("b", "y"): 9.0}, {})
    data = {("a", "x"): 1.0, ("zz", "x"): 2.0, ("b", "x"): 3.0}
    with pytest.raises(RuntimeError, match="^Element 'zz' not found in set I \\(index i\\)$"):
        api.add_values("p", data, {"checking": True})
    assert api.get_values("p") == {("b", "y"): 9.0}


def test_calendar_keys_as_datetimes_or_names(api):
    api.add_values("c", {dt.datetime(2024, 1, 1): 1.0, dt.date(2024, 1, 2): 2.0, "2024-01-03": 3.0}, {})
    assert api.get_values("c") == {dt.datetime(2024, 1, d): float(d) for d in (1, 2, 3)}
    api.add_values("ct", {(dt.datetime(2024, 1, 2), "a"): 4.0}, {})
    assert api.get_values("ct") == {(dt.datetime(2024, 1, 2), "a"): 4.0}
    # a moment inside a slot is that slot's
    api.add_values("c", {dt.datetime(2024, 1, 3, 12, 30): 5.0}, {"update": True})
    assert api.get_values("c")[dt.datetime(2024, 1, 3)] == 5.0


def test_none_values_are_missing(api):
    api.add_values("p", {("a", "x"): 1.0, ("b", "x"): None}, {})
    assert api.get_values("p") == {("a", "x"): 1.0}


def test_calendar_element_values(api):
    api.add_values("ce", {"a": dt.datetime(2024, 1, 2), "b": "2024-01-03"}, {})
    assert api.get_values("ce") == {"a": dt.datetime(2024, 1, 2), "b": dt.datetime(2024, 1, 3)}


@pytest.mark.parametrize("make", [
    lambda d: pd.DataFrame(d).astype({"p": "Float64"}),  # a NaN of a float64 column would be a value
    lambda d: pl.DataFrame(d),
    lambda d: pa.table(d).to_reader(),
], ids=["pandas", "polars", "record-batch-reader"])
def test_data_frames_of_other_libraries(api, make):
    api.add_values_dataframe_arrow("p", make({"i": ["a", "b"], "j": ["x", "y"], "p": [1.0, None]}), {})
    assert api.get_values("p") == {("a", "x"): 1.0}
    frame = api.get_values_dataframe_arrow("p", []).to_pandas()
    assert frame.to_dict("list") == {"i": ["a"], "j": ["x"], "p": [1.0]}
    back = pl.from_arrow(api.get_values_dataframe_arrow("p", []))
    assert back.rows() == [("a", "x", 1.0)]


def test_pandas_row_index(api):
    frame = pd.DataFrame({"i": ["a", "b"], "j": ["x", "y"], "p": [1.0, 2.0]}, index=[7, 3])
    api.add_values_dataframe_arrow("p", frame, {})  # an unnamed index is not a column
    assert api.get_values("p") == {("a", "x"): 1.0, ("b", "y"): 2.0}
    api.add_values_dataframe_arrow("p", frame.set_index(["i", "j"]), {})  # named levels are
    assert api.get_values("p") == {("a", "x"): 1.0, ("b", "y"): 2.0}
