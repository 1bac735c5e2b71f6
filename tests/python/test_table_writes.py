"""Tables written through the model objects say what they mean: index columns hold
names, every column is used once, one row per tuple; what a read gives (pandas,
polars, xarray) is written back unchanged, gaps included."""
import datetime as dt

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

from veltopy.model import open as open_model

D1, D2, D3 = (dt.datetime(2024, 1, d) for d in (1, 2, 3))

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-03", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["b", "y", 2.0]]},
    {"kind": "parameter", "name": "q", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "d", "domain": ["i"]},
    {"kind": "variable", "name": "v", "domain": ["i"]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer"},
    {"kind": "parameter", "name": "bin", "domain": ["i"], "storage": "binary"},
    {"kind": "string_parameter", "name": "s", "domain": ["i"]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "ed", "domain": ["i"], "range": "Days"},
    {"kind": "parameter", "name": "c", "domain": ["t"]},
    {"kind": "parameter", "name": "x", "data": 2.5},
]


@pytest.fixture
def model(write_model):
    opened = open_model(write_model(MODEL, name="tables"))
    yield opened
    opened.close()


def state(model):
    """Everything the model holds: the sets' elements and every identifier's values."""
    return {name: (list(model[name]) if model[name].kind == "set" else model[name].to_dict())
            for name in model}


def parameter_write(name, options=None):
    return lambda m, data: m[name].assign(data, **(options or {}))


def model_write(options=None):
    return lambda m, data: m.assign(data, **(options or {}))


# --- index columns hold names ---------------------------------------------------------

@pytest.mark.parametrize("data", [
    pd.DataFrame({"i": [1, 2], "d": [1.0, 2.0]}),
    pd.DataFrame({"i": [1, 2], "d": [1.0, 2.0]}).set_index("i"),
    pd.DataFrame({"i": pd.Categorical([1, 2]), "d": [1.0, 2.0]}),
    pd.Series([1.0], index=pd.Index([7], name="i"), name="d"),
    pa.table({"i": pa.array([1.5]), "d": [1.0]}),
    pa.table({"i": [True], "d": [1.0]}),
    pl.DataFrame({"i": [1, 2], "d": [1.0, 2.0]}),
], ids=["pandas-int", "pandas-int-level", "pandas-categorical-int", "series-int-level", "arrow-float",
        "arrow-bool", "polars-int"])
@pytest.mark.parametrize("write", [parameter_write("d"), model_write()], ids=["parameter", "model"])
def test_a_number_index_column_is_refused_as_no_names(model, data, write):
    before = state(model)
    with pytest.raises(TypeError, match=r"d: the index column 'i' holds numbers .*element names are texts.*"
                                        r"astype\(str\)"):
        write(model, data)
    assert state(model) == before
    model["d"].assign(pa.table({"i": pa.array([1, 2]).cast(pa.string()), "d": [1.0, 2.0]}))  # the caller's choice
    assert model["d"].to_dict() == {"1": 1.0, "2": 2.0}


# --- every column used, once -----------------------------------------------------------

REPEATED = pa.Table.from_arrays([pa.array(["a"]), pa.array([1.0]), pa.array([2.0])], names=["i", "d", "d"])


@pytest.mark.parametrize("write, data, text", [
    (parameter_write("d"), REPEATED, "d: the table has two columns named 'd'"),
    (model_write(), REPEATED, "the table has two columns named 'd'"),
    (parameter_write("d", {"extra_columns": "ignore"}), REPEATED, "two columns named 'd'"),
    (parameter_write("d"), pd.DataFrame({"i": ["a"], "d": [1.0]}).set_index("i").assign(i=["b"]),
     "two columns named 'i'"),
    (parameter_write("d"), pa.table({"i": ["a"], "d": [1.0], "zz": [3]}),
     r"d: the table's column\(s\) 'zz' are not written \(the write takes 'i', 'd'\).*extra_columns='ignore'"),
    (parameter_write("p"), pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "q": [2.0]}),
     r"p: the table's column\(s\) 'q' are not written"),
    (model_write(), pa.table({"i": ["a"], "j": ["x"], "d": [1.0]}),
     r"the table's column\(s\) 'j' are not written \(d run over i\)"),
    (model_write(), pa.table({"i": ["a"], "d": [1.0], "zz": [1.0]}),
     r"has no identifier or index for column 'zz' \(extra_columns='ignore' leaves such columns out\)"),
    (parameter_write("d", {"extra_columns": "drop"}), pa.table({"i": ["a"], "d": [1.0]}),
     "extra_columns is 'raise' or 'ignore', got 'drop'"),
    (parameter_write("d", {"duplicates": "first"}), pa.table({"i": ["a"], "d": [1.0]}),
     "duplicates is 'raise' or 'last', got 'first'"),
], ids=["parameter-twice", "model-twice", "twice-whatever-ignored", "pandas-level-and-column",
        "parameter-unused", "parameter-other-identifier", "model-unused-index", "model-unknown", "bad-option",
        "bad-duplicates-option"])
def test_columns_the_write_does_not_take_are_refused(model, write, data, text):
    before = state(model)
    with pytest.raises((ValueError, KeyError), match=text):  # an unknown name is a KeyError, as everywhere
        write(model, data)
    assert state(model) == before


@pytest.mark.parametrize("write, data", [
    (parameter_write("p", {"extra_columns": "ignore"}),
     pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "q": [9.0], "note": ["-"]})),
    (parameter_write("p", {"extra_columns": "ignore"}),
     pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "q": [9.0]}).to_reader()),
    (model_write({"extra_columns": "ignore"}), pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "zz": ["-"]})),
], ids=["parameter", "parameter-stream", "model"])
def test_extra_columns_can_be_ignored(model, write, data):
    write(model, data)
    assert (model["p"].to_dict(), model["q"].to_dict()) == ({("a", "x"): 1.0}, {})


# --- one row per tuple -----------------------------------------------------------------

TWICE = pd.DataFrame({"i": ["a", "b", "c", "b", "a"], "j": ["x", "x", "x", "x", "x"], "p": [1.0, 2.0, 3.0, 4.0, 5.0]})


@pytest.mark.parametrize("write, data, text", [
    (parameter_write("p"), TWICE, r"p: rows 1 and 3 are both for \('b', 'x'\).*duplicates='last'"),
    (parameter_write("p"), pl.from_pandas(TWICE), r"rows 1 and 3 are both for \('b', 'x'\)"),
    (parameter_write("p"), TWICE.set_index(["i", "j"]), r"rows 1 and 3 are both for \('b', 'x'\)"),
    (parameter_write("p"), TWICE.astype({"i": "category"}), r"rows 1 and 3 are both for \('b', 'x'\)"),
    (model_write(), TWICE.assign(q=1.0), r"p, q: rows 1 and 3 are both for \('b', 'x'\)"),
    (parameter_write("d"), pa.table({"i": pa.DictionaryArray.from_arrays(pa.array([0, 1]), ["a", "a"]),
                                     "d": [1.0, 2.0]}), "rows 0 and 1 are both for 'a'"),
    (parameter_write("c"), pd.DataFrame({"t": [D2, D2], "c": [1.0, 2.0]}), "rows 0 and 1 are both for '2024-01-02'"),
    (parameter_write("x"), pa.table({"x": [1.0, 2.0, 3.0]}), "x: rows 0 and 1 are both for the one value of a scalar"),
    (parameter_write("d"), {"a": 1.0, " a": 2.0}, "d: rows 0 and 1 are both for 'a'"),
    (model_write(), {"d": {"a": 1.0, "a ": 2.0}}, "d: rows 0 and 1 are both for 'a'.*duplicates='last'"),
    (parameter_write("p"), pa.Table.from_batches([pa.RecordBatch.from_pandas(TWICE, preserve_index=False)])
     .to_reader(), r"rows 1 and 3 are both for \('b', 'x'\)"),
], ids=["pandas", "polars", "pandas-levels", "categorical", "model", "dictionary-entries-repeated", "moments",
        "scalar", "dictionary-names-made-one", "model-dictionary", "stream-batch"])
def test_two_rows_for_one_tuple_are_refused(model, write, data, text):
    before = state(model)
    with pytest.raises(ValueError, match=text):
        write(model, data)
    assert state(model) == before


def test_the_last_row_is_kept_when_asked_and_on_the_core_call(model):
    model["p"].assign(TWICE, duplicates="last")
    expected = {("a", "x"): 5.0, ("b", "x"): 4.0, ("c", "x"): 3.0}
    assert model["p"].to_dict() == expected
    model["p"].clear()
    model.api.add_values_dataframe_arrow("p", TWICE, {})
    assert model["p"].to_dict() == expected, "the core's call keeps the last row, as it always has"


@pytest.mark.parametrize("update, outcome", [
    (False, "d keeps its previous values"),
    (True, "1 rows were written before the failure (values: d 1)"),
], ids=["assign", "update"])
def test_tuples_in_different_batches_of_a_stream_are_compared(model, update, outcome):
    """A stream is written batch by batch: a later batch repeating a tuple is
    refused as any refused batch is (a replace restores, a merge says what it
    wrote)."""
    model["d"].assign({"c": 9.0})
    batches = [pa.record_batch({"i": names, "d": [1.0] * len(names)}) for names in (["a"], ["b", " a"])]
    stream = pa.RecordBatchReader.from_batches(batches[0].schema, batches)
    with pytest.raises(ValueError, match="d: rows 0 and 2 are both for 'a'") as refused:
        (model["d"].update if update else model["d"].assign)(stream)
    assert outcome in getattr(refused.value, "__notes__", [])
    assert model["d"].to_dict() == ({"a": 1.0, "c": 9.0} if update else {"c": 9.0})


WIDE = [*({"kind": "set", "name": f"K{k}", "index": f"k{k}"} for k in range(8)),
        {"kind": "parameter", "name": "w", "domain": [f"k{k}" for k in range(8)]}]


@pytest.mark.parametrize("repeated", [False, True], ids=["distinct", "repeated"])
def test_repeats_are_found_as_element_numbers_outgrow_a_packed_tuple(write_model, repeated):
    """Eight indices: the first batch's few elements pack a tuple into one word;
    the second's new names need wider fields than one word holds, and the
    tuples met so far are packed again. A repeat of a first-batch tuple is still
    found, and distinct tuples stay distinct."""
    small = [tuple(f"n{(r >> (2 * k)) & 3}" for k in range(8)) for r in range(500)]
    large = [(f"m{r}", *(f"m{(r * 31 + k * 17) % 2000}" for k in range(1, 8))) for r in range(2000)]
    last = [("z",) * 8, small[123] if repeated else ("y",) * 8]
    columns = [f"k{k}" for k in range(8)]

    def batch(tuples):
        return pa.record_batch({**{c: [t[k] for t in tuples] for k, c in enumerate(columns)},
                                "w": [1.0] * len(tuples)})

    batches = [batch(small), batch(large), batch(last)]
    model = open_model(write_model(WIDE, name="wide"))
    try:
        write = lambda: model["w"].assign(pa.RecordBatchReader.from_batches(batches[0].schema, batches))
        if not repeated:
            write()
            assert len(model["w"].to_dict()) == 2502
            return
        shown = "\\(" + ", ".join(repr(n) for n in small[123]) + "\\)"
        with pytest.raises(ValueError, match=f"w: rows 123 and 2501 are both for {shown}"):
            write()
        assert model["w"].to_dict() == {}
    finally:
        model.close()


def test_a_null_index_cell_is_left_to_the_core_which_names_it(model):
    with pytest.raises(ValueError, match="row 1"):
        model["d"].assign(pa.table({"i": ["a", None, None], "d": [1.0, 2.0, 3.0]}))
    assert model["d"].to_dict() == {}


@pytest.mark.parametrize("data", [
    pa.table({"i": ["a", " a"], "d": [1.0, 2.0]}),
    pa.table({"t": [D2, D2 + dt.timedelta(hours=1)], "c": [1.0, 2.0]}),
], ids=["name-rule", "one-time-slot"])
def test_rows_that_the_core_makes_one_tuple_are_refused(model, data):
    name = data.column_names[-1]
    with pytest.raises(ValueError, match="both for"):
        model[name].assign(data)


# --- reads written back change nothing ---------------------------------------------------

@pytest.fixture
def gapped(model):
    """Identifiers over i with values at different elements, gaps between them,
    and a stored NaN."""
    model["d"].assign({"a": float("nan"), "b": 1.5})
    model["v"].assign({"c": -1.0})
    model["n"].assign({"b": 7})
    model["bin"].assign({"c": 1})
    model["s"].assign({"a": "alpha"})
    model["e"].assign({"b": "y"})
    model["ed"].assign({"c": D3})
    return ["d", "v", "n", "bin", "s", "e", "ed"]


@pytest.mark.parametrize("read", [
    lambda m, names: m.to_pandas(names),
    lambda m, names: m.to_pandas(names, categorical=True),
    lambda m, names: m.to_polars(names),
    lambda m, names: m.to_arrow(names),
], ids=["pandas", "pandas-categorical", "polars", "arrow"])
@pytest.mark.parametrize("method", ["assign", "update"])
def test_several_identifiers_read_and_written_back_change_nothing(model, gapped, read, method):
    before = state(model)
    getattr(model, method)(read(model, gapped))
    after = state(model)
    assert np.isnan(after["d"].pop("a")) and np.isnan(before["d"].pop("a")), "a stored NaN stays NaN"
    assert after == before


def test_a_pandas_read_keeps_gaps_apart_from_nan(model, gapped):
    frame = model.to_pandas(["d", "v", "n", "s"])
    assert (str(frame["d"].dtype), str(frame["n"].dtype)) == ("double[pyarrow]", "int32[pyarrow]")
    assert (frame["d"].isna().tolist(), np.isnan(frame["d"][0])) == ([False, False, True], True)
    assert str(model.to_pandas(["d"])["d"].dtype) == "float64", "a column without gaps keeps numpy's type"


# --- xarray both ways ---------------------------------------------------------------------

xr = pytest.importorskip("xarray")


def test_dense_reads_keep_moments(model):
    model["ed"].assign({"a": D2, "c": D3})
    dense = model["ed"].to_xarray(dense=True)
    assert dense.dtype.kind == "M"
    assert [None if pd.isna(v) else pd.Timestamp(v) for v in dense.values] == [pd.Timestamp(D2), None,
                                                                               pd.Timestamp(D3)]
    model["ed"].clear()
    model["ed"].assign(dense)
    assert model["ed"].to_dict() == {"a": D2, "c": D3}


@pytest.mark.parametrize("name, values", [
    ("p", {("a", "x"): 1.0, ("c", "y"): -2.0}),
    ("s", {"a": "alpha", "c": "gamma"}),
    ("n", {"b": 7}),
    ("c", {D2: 1.5}),
])
@pytest.mark.parametrize("dense", [True, False], ids=["dense", "sparse"])
def test_a_data_array_written_back_changes_nothing(model, name, values, dense):
    model[name].assign(values)
    array = model[name].to_xarray(dense=dense)
    model[name].clear()
    model[name].assign(array)
    assert model[name].to_dict() == values, "gaps are missing values, not NaN"
    model[name].clear()
    model.assign(array)
    assert model[name].to_dict() == values


def test_xarray_inputs(model):
    model["p"].assign({("a", "x"): 1.0})
    model["q"].assign({("b", "y"): 2.0})
    both = xr.Dataset({"p": model["p"].to_xarray(dense=True), "q": model["q"].to_xarray(dense=True)})
    model["p"].clear()
    model["q"].clear()
    model.assign(both)
    assert (model["p"].to_dict(), model["q"].to_dict()) == ({("a", "x"): 1.0}, {("b", "y"): 2.0})
    model["d"].assign({"c": 3.0})
    apart = xr.Dataset({"p": model["p"].to_xarray(dense=True), "d": model["d"].to_xarray(dense=True)})
    model.assign(apart)  # arrays over different domains: each written as its own
    assert (model["p"].to_dict(), model["d"].to_dict()) == ({("a", "x"): 1.0}, {"c": 3.0})
    model["p"].assign(both, extra_columns="ignore")
    assert model["p"].to_dict() == {("a", "x"): 1.0}
    model["x"].assign(xr.DataArray(4.0))
    assert model["x"].value == 4.0
    model["d"].assign(xr.DataArray([1.0, np.nan], coords={"i": ["a", "b"]}, dims="i", name="other"))
    assert model["d"].to_dict() == {"a": 1.0}, "the identifier written names the values"


@pytest.mark.parametrize("write, data, error, text", [
    (parameter_write("p"), lambda m: xr.Dataset({"p": m["p"].to_xarray(dense=True),
                                                 "d": m["d"].to_xarray(dense=True)}),
     ValueError, r"run over different dimensions \(p: i, j; d: i\)"),
    (model_write(), lambda m: m["p"].to_xarray(dense=True).rename(None), ValueError, "name the DataArray"),
    (parameter_write("d"), lambda m: xr.DataArray([1.0, 2.0], dims="i", name="d"), TypeError,
     "the index column 'i' holds numbers"),
    (parameter_write("p"), lambda m: xr.DataArray([[1.0]], coords={"i": ["a"], "k": ["x"]}, dims=("i", "k")),
     ValueError, "p needs a column for index 'j'"),
], ids=["dataset-of-two-domains", "unnamed-array", "no-coordinates", "dimension-not-an-index"])
def test_xarray_inputs_that_do_not_fit(model, write, data, error, text):
    before = state(model)
    with pytest.raises(error, match=text):
        write(model, data(model))
    assert state(model) == before
