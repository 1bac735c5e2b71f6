"""Columns in the forms today's pandas and polars give them: Arrow-backed and view
texts, nullable numbers, moments of every resolution, categoricals of texts and
of moments, and pandas' missing-value markers in dictionaries; and the types a
read gives pandas."""
import datetime as dt
import subprocess
import sys

import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
import velto_runtime

pytestmark = pytest.mark.smoke

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "p", "domain": ["i"]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer"},
    {"kind": "parameter", "name": "b", "domain": ["i"], "storage": "binary"},
    {"kind": "string_parameter", "name": "s", "domain": ["i"]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "ce", "domain": ["i"], "range": "Days"},
    {"kind": "parameter", "name": "c", "domain": ["t"]},
]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    return api


def arrow_backed(values, arrow_type):
    return pd.array(pa.array(values, arrow_type), dtype=pd.ArrowDtype(arrow_type))


def moments(*texts, unit, zone=None):
    stamps = pd.to_datetime(list(texts), format="ISO8601").as_unit(unit)
    return stamps.tz_localize(zone) if zone else stamps


JAN = {d: dt.datetime(2024, 1, d) for d in range(1, 6)}
POLARS_DAYS = pl.Enum(["2024-01-03", "2024-01-02"])


@pytest.mark.parametrize("name, data, expected", [
    # texts: pandas' default str (large_string underneath, NaN for missing),
    # string[pyarrow] with NA, Arrow view and large texts, categoricals of str
    # and polars' (dictionaries of view texts)
    ("s", pd.DataFrame({"i": pd.array(["a", "b"], dtype="str"), "s": pd.array(["u", None], dtype="str")}),
     {"a": "u"}),
    ("e", pd.DataFrame({"i": pd.array(["a", "b"], dtype="string[pyarrow]"),
                        "e": pd.array(["x", pd.NA], dtype="string[pyarrow]")}), {"a": "x"}),
    ("s", pd.DataFrame({"i": arrow_backed(["a", "b"], pa.string_view()),
                        "s": arrow_backed(["u", "w"], pa.string_view())}), {"a": "u", "b": "w"}),
    ("p", pd.DataFrame({"i": arrow_backed(["a", "b"], pa.large_string()), "p": [1.0, 2.0]}).set_index("i"),
     {"a": 1.0, "b": 2.0}),
    ("s", pd.DataFrame({"i": ["a", "b"], "s": pd.Categorical(["w", "u"])}), {"a": "w", "b": "u"}),
    ("s", pl.DataFrame({"i": ["a", "b"], "s": ["u", "w"]}, schema_overrides={"s": pl.Categorical}),
     {"a": "u", "b": "w"}),
    ("ce", pl.DataFrame({"i": ["a", "b"], "ce": ["2024-01-02", "2024-01-03"]}, schema_overrides={"ce": POLARS_DAYS}),
     {"a": JAN[2], "b": JAN[3]}),
    # nullable numbers: NA is a missing value
    ("n", pd.DataFrame({"i": ["a", "b"], "n": pd.array([7, None], dtype="Int64")}), {"a": 7.0}),
    ("b", pd.DataFrame({"i": ["a", "b"], "b": pd.array([True, None], dtype="boolean")}), {"a": 1.0}),
    ("p", pd.DataFrame({"i": ["a", "b"], "p": arrow_backed([None, 4], pa.int64())}), {"b": 4.0}),
    # moments of every resolution, as columns, index levels, element values and
    # categoricals; an aware moment is its UTC instant, NaT a missing value
    ("c", pd.DataFrame({"t": moments("2024-01-02", "2024-01-03 12:00", unit="s"), "c": [1.0, 2.0]}),
     {JAN[2]: 1.0, JAN[3]: 2.0}),
    ("c", pd.DataFrame({"t": moments("2024-01-02", "2024-01-03", unit="ms"), "c": [1.0, 2.0]}).set_index("t"),
     {JAN[2]: 1.0, JAN[3]: 2.0}),
    ("ce", pd.DataFrame({"i": ["a", "b"], "ce": moments("2024-01-03 00:30", "2024-01-04", unit="us",
                                                        zone="Europe/Amsterdam")}), {"a": JAN[2], "b": JAN[3]}),
    ("ce", pd.DataFrame({"i": ["a", "b"], "ce": moments("2024-01-02", None, unit="s")}), {"a": JAN[2]}),
    ("c", pd.DataFrame({"t": arrow_backed([JAN[4]], pa.timestamp("s")), "c": [1.0]}), {JAN[4]: 1.0}),
    ("c", pd.DataFrame({"t": pd.Categorical(moments("2024-01-02", "2024-01-02", "2024-01-05", unit="s")),
                        "c": [1.0, 2.0, 3.0]}), {JAN[2]: 2.0, JAN[5]: 3.0}),
    # dictionaries: NA and NaT are missing values; Timestamps of any unit are moments
    ("s", {"a": pd.NA, "b": "w"}, {"b": "w"}),
    ("ce", {"a": pd.NaT, "b": pd.Timestamp("2024-01-03")}, {"b": JAN[3]}),
    ("c", {pd.Timestamp("2024-01-02"): 1.0, pd.Timestamp("2024-01-03 12:00").as_unit("ns"): 2.0},
     {JAN[2]: 1.0, JAN[3]: 2.0}),
], ids=["str-missing-nan", "string-pyarrow-na", "arrow-string-view", "arrow-large-string-index-level",
        "categorical-texts", "polars-categorical-texts", "polars-enum-slot-names", "Int64-na", "boolean-na",
        "arrow-int64-null", "datetime64-s", "datetime64-ms-index-level", "datetime64-us-aware-element-values",
        "datetime64-s-nat", "arrow-timestamp-s", "categorical-moments", "dict-na", "dict-nat",
        "dict-timestamps"])
def test_frame_forms_are_written_whole(api, name, data, expected):
    if isinstance(data, dict):
        api.add_values(name, data, {})
    else:
        api.add_values_dataframe_arrow(name, data, {})
    assert api.get_values(name) == expected


def test_reads_give_pandas_its_own_types(api):
    api.add_values("s", {"a": "u"}, {})
    api.add_values("c", {JAN[2]: 1.0}, {})
    texts = api.get_values_dataframe_arrow("s", []).to_pandas()
    assert (texts["i"].dtype, texts["s"].dtype) == (pd.StringDtype(na_value=float("nan")),) * 2
    days = api.get_values_dataframe_arrow("c", []).to_pandas()
    assert (str(days["t"].dtype), str(days["c"].dtype)) == ("datetime64[ms]", "float64")


def test_a_moment_key_is_the_first_moment_a_process_meets(write_model):
    model = write_model(MODEL)
    code = (f"import datetime, veltopy\n"
            f"api = veltopy.VeltoAPI({str(velto_runtime.LIB_DIR)!r}, {str(model)!r}, None, False)\n"
            f"api.walk_model(0)\n"
            f"api.add_values('c', {{datetime.datetime(2024, 1, 2): 1.0}}, {{}})\n"
            f"print(api.get_values('c'))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, "{datetime.datetime(2024, 1, 2, 0, 0): 1.0}\n"), done.stderr
