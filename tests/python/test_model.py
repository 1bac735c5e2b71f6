"""The model objects: catalogue, identifiers by name, values by element name,
whole identifiers to and from data frames, procedures by argument name, closing."""
import datetime as dt
import gc

import duckdb
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
import velto_runtime
from velto_runtime import testing

import veltopy

from veltopy.model import Parameter, Procedure, Set, Variable
from veltopy.model import open as open_model

pytestmark = pytest.mark.smoke

TRANSPORT = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"

MODEL = [
    {"kind": "section", "name": "Data", "nodes": [
        {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
        {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
        {"kind": "set", "name": "Sub", "subset_of": "I", "index": "h", "elements": ["b"]},
        {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-03", "unit": "day",
         "index": "t"},
        {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["b", "y", 2.0]]},
        {"kind": "variable", "name": "v", "domain": ["i", "j"]},
        {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer", "default": 4},
        {"kind": "string_parameter", "name": "s", "domain": ["i"], "default": "none"},
        {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
        {"kind": "parameter", "name": "c", "domain": ["t"], "data": [["2024-01-02", 1.5]]},
        {"kind": "parameter", "name": "hp", "domain": ["h"]},
        {"kind": "parameter", "name": "x", "data": 2.5},
        {"kind": "parameter", "name": "count", "storage": "integer"},
        {"kind": "string_parameter", "name": "note"},
    ]},
    {"kind": "procedure", "name": "Record",
     "arguments": [{"name": "total", "type": "double"}, {"name": "k", "type": "integer"},
                   {"name": "label", "type": "string", "optional": True}],
     "action": {"record": ["x", "count", "note"], "result": 7}},
    {"kind": "procedure", "name": "Gap",
     "arguments": [{"name": "label", "type": "string", "optional": True}, {"name": "k", "type": "integer"}],
     "action": {"record": ["note", "count"]}},
    {"kind": "procedure", "name": "Report",
     "arguments": [{"name": "k", "type": "integer", "mode": "output"}, {"name": "total", "type": "double"}],
     "action": {"record": ["count", "x"], "result": 1}},
    {"kind": "procedure", "name": "Fails", "action": {"fail": {"code": 31, "message": "infeasible"}}},
]

LIBRARY = [{"name": "Util", "prefix": "ut", "nodes": [{"kind": "parameter", "name": "lp", "data": 2.0}]}]


@pytest.fixture
def model(write_model):
    opened = open_model(write_model(MODEL, LIBRARY, name="demo"))
    yield opened
    opened.close()


def rows_of(table):
    return list(zip(*table.to_pydict().values()))


# --- catalogue ------------------------------------------------------------------

def test_open_walks_the_catalogue(model):
    assert model.name == "demo" and model.path.name == "demo.json"
    assert list(model) == ["I", "J", "Sub", "Days", "p", "v", "n", "s", "e", "c", "hp", "x", "count", "note",
                           "Record", "Gap", "Report", "Fails", "ut::lp"]
    assert model["ut::lp"][()] == 2.0
    assert ("p" in model, "Data" in model, "i" in model, "nope" in model) == (True, False, False, False)
    rows = {r["name"]: r for r in model.catalogue().to_pylist()}
    assert rows["p"] == {"name": "p", "kind": "parameter", "domain": ["i", "j"], "dimension": 2, "count": 1}
    assert rows["I"] == {"name": "I", "kind": "set", "domain": [], "dimension": 1, "count": 3}
    assert rows["v"]["count"] == 0 and rows["x"]["dimension"] == 0
    assert rows["Record"] == {"name": "Record", "kind": "procedure", "domain": [], "dimension": 0, "count": None}


def test_name_is_the_models_own():
    with open_model(str(TRANSPORT)) as transport:
        assert transport.name == "Transport"
        assert len(transport) == 11


@pytest.mark.parametrize("name, error, text", [
    ("Suply", KeyError, "has no identifier 'Suply'; did you mean 'Supply'?"),
    ("Markest", KeyError, "did you mean 'Markets'?"),
    ("zzz", KeyError, "has no identifier 'zzz'$"),
    ("p", KeyError, "'p' is an index of Plants, not a set"),
    ("Declarations", KeyError, "'Declarations' is a section"),
    (3, TypeError, "identifier names are strings"),
])
def test_unknown_names(name, error, text):
    with open_model(TRANSPORT) as transport:
        with pytest.raises(error, match=text):
            transport[name]


@pytest.mark.parametrize("name, cls, kind, domain, storage", [
    ("p", Parameter, "parameter", ("i", "j"), "double"),
    ("n", Parameter, "parameter", ("i",), "integer"),
    ("s", veltopy.StringParameter, "parameter", ("i",), "text"),
    ("e", veltopy.ElementParameter, "parameter", ("i",), "element"),
    ("x", Parameter, "parameter", (), "double"),
    ("v", Variable, "variable", ("i", "j"), "double"),
])
def test_identifier_kinds(model, name, cls, kind, domain, storage):
    identifier = model[name]
    assert type(identifier) is cls
    assert (identifier.kind, identifier.domain, identifier.dimension, identifier.storage) == \
        (kind, domain, len(domain), storage)
    if isinstance(identifier, Parameter):
        assert identifier.range == ("J" if name == "e" else None)
    assert name in repr(identifier) and "<table>" in identifier._repr_html_()


def test_sets_and_procedures_describe_themselves(model):
    assert (type(model["Days"]), type(model["Record"])) == (Set, Procedure)
    assert (model["Sub"].subset_of, model["Sub"].index, model["I"].subset_of) == ("I", ("h",), None)
    assert (model["Days"].calendar, model["I"].calendar) == (True, False)
    assert [str(a) for a in model["Report"].arguments] == ["k: integer output", "total: double"]
    assert "Record(total: double, k: integer, label: string optional)" in repr(model["Record"])
    assert "<td>p</td>" in model._repr_html_()


# --- single values ----------------------------------------------------------------

@pytest.mark.parametrize("name, key, expected", [
    ("p", ("b", "y"), 2.0),
    ("p", ("a", "y"), 0.0),
    ("p", (" b\n", "\ufeffy "), 2.0),
    ("n", "a", 4),
    ("n", ("a",), 4),
    ("s", "c", "none"),
    ("e", "a", ""),
    ("x", (), 2.5),
    ("c", dt.datetime(2024, 1, 2), 1.5),
    ("c", "2024-01-02", 1.5),
    ("c", pd.Timestamp("2024-01-02"), 1.5),
    ("c", dt.datetime(2024, 1, 2, 1, tzinfo=dt.timezone(dt.timedelta(hours=1))), 1.5),
    ("c", dt.date(2024, 1, 3), 0.0),
], ids=lambda v: repr(v)[:20])
def test_reading_by_element_name(model, name, key, expected):
    got = model[name][key]
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("name, key, text", [
    ("p", ("a", "z"), r"'z' is no element of J \(index j\)"),
    ("p", ("Aa", "x"), r"'Aa' is no element of I \(index i\); did you mean 'a'\?"),
    ("hp", "a", r"'a' is no element of Sub \(index h\)"),
    ("c", dt.datetime(2024, 2, 1), r"is no element of Days \(index t\)"),
    ("p", "a", r"p takes 2 elements \(i, j\), got 'a'"),
    ("x", "a", r"x takes 0 elements \(a scalar: use \[\(\)\]\), got 'a'"),
])
def test_reading_an_unknown_element(model, name, key, text):
    with pytest.raises(KeyError, match=text):
        model[name][key]
    assert (len(model["I"]), len(model["J"])) == (3, 2), "reads add nothing"


def test_writing_one_value_merges_it(model):
    p = model["p"]
    p["a", "x"] = np.float64(1.0)
    p["new", "x"] = 3
    assert p.to_dict() == {("a", "x"): 1.0, ("b", "y"): 2.0, ("new", "x"): 3.0}
    assert list(model["I"]) == ["a", "b", "c", "new"], "an unknown element joins its set"
    model["c"][np.datetime64("2024-01-03")] = 2.0
    model["x"][()] = 1.0
    model["n"]["a"] = 2.6
    assert (model["c"].to_dict(), model["x"][()], model["n"]["a"]) == \
        ({dt.datetime(2024, 1, 2): 1.5, dt.datetime(2024, 1, 3): 2.0}, 1.0, 3)
    assert len(p) == 3


# --- whole identifiers in -----------------------------------------------------------

ROWS = {"i": ["a", "c"], "j": ["x", "y"], "p": [1.0, 3.0]}
PAIRS = pd.MultiIndex.from_arrays([ROWS["i"], ROWS["j"]])
FRAMES = {
    "pyarrow": lambda: pa.table(ROWS),
    "record-batches": lambda: pa.table(ROWS).to_reader(),
    "pandas": lambda: pd.DataFrame(ROWS),
    "pandas-indexed": lambda: pd.DataFrame(ROWS).set_index(["i", "j"]),
    "pandas-categorical": lambda: pd.DataFrame({**ROWS, "i": pd.Categorical(ROWS["i"], ["c", "a"])}),
    "series-named-levels": lambda: pd.Series(ROWS["p"], index=PAIRS.set_names(["i", "j"]), name="other"),
    "polars": lambda: pl.DataFrame(ROWS),
    "polars-lazy": lambda: pl.DataFrame(ROWS).lazy().filter(pl.col("p") > 0),
    "duckdb": lambda: duckdb.sql("SELECT * FROM (VALUES ('a', 'x', 1.0), ('c', 'y', 3.0)) t(i, j, p)"),
    "dict": lambda: {("a", "x"): 1.0, ("c", "y"): 3.0},
    "value-column-named-otherwise": lambda: pa.table({"i": ROWS["i"], "j": ROWS["j"], "amount": ROWS["p"]}),
}


@pytest.mark.parametrize("method", ["assign", "update"])
@pytest.mark.parametrize("make", list(FRAMES.values()), ids=list(FRAMES))
def test_writing_a_whole_identifier(model, method, make):
    getattr(model["p"], method)(make())
    written = {("a", "x"): 1.0, ("c", "y"): 3.0}
    assert model["p"].to_dict() == (written if method == "assign" else {**written, ("b", "y"): 2.0})
    assert model["v"].to_dict() == {}, "only the identifier written to changes"


@pytest.mark.parametrize("data, error, text", [
    (pa.table({"j": ["x"], "p": [1.0]}), ValueError, "p needs a column for index 'i'"),
    (pa.table({"i": ["a"], "j": ["x"], "u": [1.0], "w": [2.0]}), ValueError, "no column 'p' and 2 other"),
    # pandas data keyed by a row numbering or unnamed labels names no elements
    (pd.Series([1.0], index=pd.Index(["a"])), ValueError, "index without names"),
    (pd.Series(ROWS["p"], index=PAIRS), ValueError, r"rename_axis\(\['i', 'j'\]\)"),
    (pd.Series([10.0, 20.0]), ValueError, "index without names"),
    (pd.DataFrame({"p": [10.0, 20.0]}), ValueError, "set_index the index columns"),
    ([("a", "x", 1.0)], TypeError, r"takes a table, a mapping or \(key, value\) pairs; got list"),
    (object(), TypeError, "expected a table"),
])
def test_tables_that_do_not_fit(model, data, error, text):
    with pytest.raises(error, match=text):
        model["p"].assign(data)
    assert model["p"].to_dict() == {("b", "y"): 2.0}


@pytest.mark.parametrize("data", [{("zz", "x"): 1.0}, pa.table({"i": ["zz"], "j": ["x"], "p": [1.0]})],
                         ids=["dict", "table"])
def test_checking_refuses_unknown_elements(model, data):
    with pytest.raises(veltopy.UnknownElementError, match="Element 'zz' not found"):
        model["p"].update(data, checking=True)
    with pytest.raises(TypeError, match="chekcing"):
        model["p"].update(data, chekcing=True)
    assert (model["p"].to_dict(), list(model["I"])) == ({("b", "y"): 2.0}, ["a", "b", "c"])


def test_clear_and_scalar_and_element_values(model):
    model["e"].assign({"a": "y", "b": "new"})
    model["s"].update(pd.Series(["hello"], index=pd.Index(["c"], name="i"), name="s"))
    model["x"].assign({(): 7.0})
    assert (model["e"].to_dict(), model["s"].to_dict(), model["x"][()]) == \
        ({"a": "y", "b": "new"}, {"c": "hello"}, 7.0)
    assert list(model["J"]) == ["x", "y", "new"]
    model["p"].clear()
    assert (model["p"].to_dict(), len(model["p"])) == ({}, 0)


# --- whole identifiers out ------------------------------------------------------------

def test_outputs_hold_what_was_written(model):
    written = {("c", "x"): 1.0, ("a", "y"): 2.0}
    model["p"].assign(written)
    expected = [("a", "y", 2.0), ("c", "x", 1.0)]
    assert rows_of(model["p"].to_arrow()) == expected
    assert list(model["p"].to_pandas().itertuples(index=False, name=None)) == expected
    assert model["p"].to_polars().rows() == expected
    assert model["p"].to_dict() == written
    days = model["c"].to_pandas()
    assert str(days["t"].dtype).startswith("datetime64") and days["t"].tolist() == [pd.Timestamp("2024-01-02")]


@pytest.mark.parametrize("read", [
    lambda m: m["p"].to_pandas(categorical=True),
    lambda m: m.to_pandas(["p", "v"], categorical=True),
    lambda m: m.to_arrow("p", categorical=True).to_pandas(),
], ids=["identifier", "several", "arrow"])
def test_categorical_index_columns_list_every_element_in_set_order(model, read):
    model["I"].assign(["c", "b", "a"])  # numbers stay: a, b, c
    model["p"].assign({("c", "x"): 1.0, ("a", "y"): 2.0})
    frame = read(model)
    assert list(frame["i"].cat.categories) == ["a", "b", "c"]
    assert list(frame["j"].cat.categories) == ["x", "y"]
    assert frame["i"].tolist() == ["a", "c"]


def test_sets_read_and_calendars_as_datetimes(model):
    assert model["I"].to_arrow().equals(pa.table({"I": ["a", "b", "c"]}))
    assert model["Days"].to_pandas()["Days"].tolist() == [pd.Timestamp(f"2024-01-0{d}") for d in (1, 2, 3)]
    assert model["Days"].to_polars()["Days"].dtype == pl.Datetime("ms")
    assert list(model["I"].to_pandas(categorical=True)["I"].cat.categories) == ["a", "b", "c"]
    model["p"].assign({})
    assert model["p"].to_arrow(categorical=True).num_rows == 0


# --- sets -----------------------------------------------------------------------------

def test_set_elements_and_membership(model):
    days = model["Days"]
    assert list(days) == [dt.datetime(2024, 1, d) for d in (1, 2, 3)]
    assert (dt.datetime(2024, 1, 2) in days, "2024-01-03" in days, dt.datetime(2024, 1, 4) in days) == \
        (True, True, False)
    assert (len(model["I"]), " a " in model["I"], "z" in model["I"], 1 in model["I"]) == (3, True, False, False)


@pytest.mark.parametrize("change, elements, values", [
    (lambda s: s.add(["d", "a"]), ["a", "b", "c", "d"], {("b", "y"): 2.0, ("c", "x"): 3.0}),
    (lambda s: s.add("d"), ["a", "b", "c", "d"], {("b", "y"): 2.0, ("c", "x"): 3.0}),
    (lambda s: s.assign(["c", "d"]), ["c", "d"], {("c", "x"): 3.0}),
    (lambda s: s.assign(pd.Series(["c"])), ["c"], {("c", "x"): 3.0}),
    (lambda s: s.assign(pa.table({"name": ["b"]})), ["b"], {("b", "y"): 2.0}),
    (lambda s: s.clear(), [], {}),
], ids=["add", "add-one", "assign", "assign-series", "assign-table", "clear"])
def test_changing_elements_keeps_values_of_those_that_stay(model, change, elements, values):
    model["p"]["c", "x"] = 3.0
    change(model["I"])
    assert list(model["I"]) == elements
    assert model["p"].to_dict() == values


def test_calendar_subsets_take_datetimes(write_model):
    nodes = MODEL[:1] + [{"kind": "set", "name": "Busy", "subset_of": "Days"}]
    with open_model(write_model(nodes)) as m:
        m["Busy"].assign([dt.datetime(2024, 1, 3), "2024-01-01"])
        assert list(m["Busy"]) == [dt.datetime(2024, 1, 1), dt.datetime(2024, 1, 3)]
        m["Busy"].add([dt.datetime(2024, 1, 2, 12)])  # the slot that holds the moment
        assert list(m["Busy"]) == [dt.datetime(2024, 1, d) for d in (1, 2, 3)]
        with pytest.raises(ValueError, match="no time slot of Days holds 2024-01-04 00:00"):
            m["Busy"].add([dt.datetime(2024, 1, 4)])
        with pytest.raises(RuntimeError, match="127"):
            m["Days"].add(["2025-01-01"])


# --- several identifiers -----------------------------------------------------------------

def test_several_identifiers_in_one_table(model):
    model["v"].assign({("a", "x"): 5.0, ("c", "y"): 6.0})
    table = model.to_arrow(["p", "v"])
    assert table.column_names == ["i", "j", "p", "v"]
    assert rows_of(table) == [("a", "x", None, 5.0), ("b", "y", 2.0, None), ("c", "y", None, 6.0)]
    assert model.to_polars(["v", "p"]).rows() == [("a", "x", 5.0, None), ("b", "y", None, 2.0),
                                                 ("c", "y", 6.0, None)]
    assert model.to_arrow(["x", "count"]).to_pylist() == [{"x": 2.5, "count": None}], "count holds no value"
    # Rows follow the sets' element order (a new element comes last), not the names' order.
    model["v"].update({("0new", "x"): 7.0})
    assert rows_of(model.to_arrow(["p", "v"]))[-1] == ("0new", "x", None, 7.0)


@pytest.mark.parametrize("names, error, text", [
    (["p", "n"], ValueError, r"different domains: p\(i, j\); n\(i\)"),
    (["p", "I"], TypeError, "I is a set"),
    (["p", "pp"], KeyError, "no identifier 'pp'; did you mean 'p'"),
    ([], ValueError, "at least one"),
])
def test_several_identifiers_that_do_not_go_together(model, names, error, text):
    with pytest.raises(error, match=text):
        model.to_arrow(names)


@pytest.mark.parametrize("method, expected_p", [
    ("assign", {("a", "x"): 1.0}),
    ("update", {("a", "x"): 1.0, ("b", "y"): 2.0}),
])
@pytest.mark.parametrize("make", [
    lambda: pa.table({"i": ["a", "c"], "j": ["x", "y"], "p": [1.0, None], "v": [None, 4.0]}),
    lambda: pl.DataFrame({"i": ["a", "c"], "j": ["x", "y"], "p": [1.0, None], "v": [None, 4.0]}).lazy(),
    lambda: {"p": {("a", "x"): 1.0}, "v": pd.DataFrame({"i": ["c"], "j": ["y"], "v": [4.0]})},
], ids=["pyarrow", "polars-lazy", "dict-of-identifiers"])
def test_writing_several_identifiers(model, method, expected_p, make):
    model["v"]["b", "x"] = 9.0
    getattr(model, method)(make())
    assert model["p"].to_dict() == expected_p
    assert model["v"].to_dict() == ({("c", "y"): 4.0} if method == "assign" else {("b", "x"): 9.0, ("c", "y"): 4.0})


def test_writing_several_identifiers_refuses_unknown_columns(model):
    with pytest.raises(KeyError, match="no identifier or index for column 'vv'; did you mean 'v'"):
        model.assign(pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "vv": [1.0]}))
    with pytest.raises(RuntimeError, match="Element 'zz' not found"):
        model.update(pd.Series([1.0], index=pd.MultiIndex.from_tuples([("zz", "x")], names=["i", "j"]), name="v"),
                     checking=True)
    assert model["p"].to_dict() == {("b", "y"): 2.0}


# --- procedures ------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, recorded", [
    ((), {"label": "hi", "k": 3, "total": 1.5}, (1.5, 3, "hi")),
    ((), {"k": np.int64(3), "total": np.float32(2.0)}, (2.0, 3, "before")),  # a left-out optional is not recorded
    ((1.5,), {"k": 3}, (1.5, 3, "before")),
    ((2, True, np.str_("t")), {}, (2.0, 1, "t")),
], ids=["keywords-reordered", "numpy-scalars", "positional-and-keyword", "int-for-double"])
def test_procedure_arguments_bind_by_name(model, args, kwargs, recorded):
    model["note"][()] = "before"
    assert model["Record"](*args, **kwargs) == 7
    assert (model["x"][()], model["count"][()], model["note"][()]) == recorded


def test_without_argument_names_values_go_in_the_order_given(model):
    record = model["Record"]
    testing.fail_next("VeltoMeGetAttributeW", 130, "no such attribute")
    assert [a.name for a in record.arguments] == [None, None, None]
    record(1, np.int32(3), "t")
    assert (model["x"][()], model["count"][()], model["note"][()]) == (1.0, 3, "t")
    with pytest.raises(TypeError, match="no argument names.*'label'.*pass them by position"):
        record(2, 4, label="u")  # by position it could land on another argument
    assert model["x"][()] == 1.0
    with pytest.raises(TypeError, match=r"takes 3 argument\(s\) \(4 given\)"):
        record(1.0, 2, "a", "b")


def test_output_arguments_come_back(model):
    model["count"][()] = 9
    assert model["Report"](total=4.0) == 1
    assert model["x"][()] == 4.0
    assert model["Report"].run(total=5.0) == (1, {"k": 9})


def test_an_optional_argument_may_be_left_out_anywhere(model):
    model["note"][()] = "kept"
    assert model["Gap"](k=4) == 2
    assert (model["note"][()], model["count"][()]) == ("kept", 4)


@pytest.mark.parametrize("name, args, kwargs, error, text", [
    ("Record", (), {"total": 1.0, "kk": 1}, TypeError, "unexpected keyword argument 'kk'; did you mean 'k'"),
    ("Record", (), {"total": 1.0}, TypeError, "missing required argument.*'k'"),
    ("Record", (1.0,), {"total": 1.0, "k": 1}, TypeError, "multiple values for argument 'total'"),
    ("Record", (1.0, 2, "a", "b"), {}, TypeError, r"takes 3 argument\(s\) \(4 given\)"),
    ("Record", (), {"total": "1", "k": 1}, TypeError, "'total' takes a number, got str"),
    ("Record", (), {"total": 1.0, "k": 1.0}, TypeError, "'k' takes an integer, got float"),
    ("Record", (), {"total": 1.0, "k": 1, "label": 5}, TypeError, "'label' takes a string, got int"),
    ("Record", (), {"total": 1.0, "k": 2 ** 31}, OverflowError, "does not fit 32 bits"),
    ("Report", (), {"total": 1.0, "k": 1}, TypeError, "'k' is an output argument"),
    ("Fails", (), {}, RuntimeError, "infeasible"),
])
def test_procedure_calls_refused(model, name, args, kwargs, error, text):
    with pytest.raises(error, match=text):
        model[name](*args, **kwargs)
    if error is not RuntimeError:
        assert testing.call_count("VeltoProcedureRunW") == 0


# --- closing --------------------------------------------------------------------------------

@pytest.mark.parametrize("close", [
    lambda m: m.close(),
    lambda m: m.__exit__(None, None, None),
], ids=["close", "context-manager"])
def test_closed_models_refuse_every_use(write_model, close):
    m = open_model(write_model(MODEL))
    p, record = m["p"], m["Record"]
    close(m)
    assert testing.current_project() == 0 and m.closed
    for use in (lambda: m["p"], lambda: list(m), lambda: m.catalogue(), lambda: p["b", "y"],
                lambda: p.assign({}), lambda: record(total=1.0, k=1), lambda: m.to_arrow(["p"])):
        with pytest.raises(RuntimeError, match="^the model is closed$"):
            use()
    assert "closed" in repr(m) and "closed" in repr(p)
    m.close()  # again: nothing happens


def test_one_model_per_process_and_garbage_collection(write_model):
    path = write_model(MODEL)
    with open_model(path) as first:
        with pytest.raises(RuntimeError, match="the model 'model' is still open.*close it first"):
            open_model(path)
        assert first["x"][()] == 2.5
    second = open_model(path)
    second["x"][()] = 1.0
    del second
    gc.collect()
    assert testing.current_project() == 0
    with open_model(path) as third:
        assert third["x"][()] == 2.5


@pytest.mark.parametrize("accessor, name, kind", [
    ("parameter", "p", Parameter), ("variable", "v", Variable), ("set", "I", Set), ("procedure", "Record", Procedure),
])
def test_typed_accessors_give_one_kind(model, accessor, name, kind):
    assert isinstance(getattr(model, accessor)(name), kind)
    other = "I" if accessor != "set" else "p"
    with pytest.raises(TypeError, match=f"^'{other}' is a .*, not a (numeric )?{accessor}$"):
        getattr(model, accessor)(other)
