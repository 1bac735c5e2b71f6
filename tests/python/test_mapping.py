"""The model objects as Python containers: parameters and variables are mutable
mappings over their stored tuples, read and written one value at a time through
the core; sets index by position; one error family for unknown names."""
import datetime as dt
import json
from collections import UserDict

import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import veltopy
from veltopy.model import open as open_model

D1, D2, D3 = (dt.datetime(2024, 1, d) for d in (1, 2, 3))

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "set", "name": "Sub", "subset_of": "I", "index": "h", "elements": ["b"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-03", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["a", "x", 1.5], ["b", "y", 2.0]]},
    {"kind": "variable", "name": "v", "domain": ["i"], "data": [["c", 4.0]]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer", "default": 4, "data": [["a", 7]]},
    {"kind": "parameter", "name": "bin", "domain": ["i"], "storage": "binary", "data": [["b", 1]]},
    {"kind": "string_parameter", "name": "s", "domain": ["i"], "default": "none", "data": [["a", "alpha"]]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J", "data": [["a", "y"]]},
    {"kind": "element_parameter", "name": "ed", "domain": ["i"], "range": "Days", "data": [["a", "2024-01-02"]]},
    {"kind": "parameter", "name": "c", "domain": ["t"], "data": [["2024-01-02", 1.5]]},
    {"kind": "parameter", "name": "hp", "domain": ["h"]},
    {"kind": "parameter", "name": "x", "data": 2.5},
    {"kind": "string_parameter", "name": "note"},
]


@pytest.fixture
def model(write_model):
    opened = open_model(write_model(MODEL, name="mapping"))
    yield opened
    opened.close()


# Per kind: a stored key and its value, a key of valid elements without a stored
# value (and the default read there), a value to write, and the stored mapping.
KINDS = {
    "p": (("a", "x"), 1.5, ("c", "y"), 0.0, 3.25, {("a", "x"): 1.5, ("b", "y"): 2.0}),
    "v": ("c", 4.0, "a", 0.0, -1.0, {"c": 4.0}),
    "n": ("a", 7, "b", 4, 9, {"a": 7}),
    "bin": ("b", 1, "a", 0, 1, {"b": 1}),
    "s": ("a", "alpha", "b", "none", "beta", {"a": "alpha"}),
    "e": ("a", "y", "b", "", "x", {"a": "y"}),
    "ed": ("a", D2, "b", "", D3, {"a": D2}),
    "c": (D2, 1.5, D1, 0.0, 2.0, {D2: 1.5}),
    "x": ((), 2.5, None, None, 3.5, {(): 2.5}),
}


@pytest.mark.parametrize("name", KINDS)
def test_the_mapping_protocol_over_every_kind(model, name):
    stored, value, empty, default, new, mapping = KINDS[name]
    p = model[name]
    assert (dict(p), len(p), list(p), p.to_dict()) == (mapping, len(mapping), list(mapping), mapping)
    assert dict(p.items()) == mapping and list(p.values()) == list(mapping.values())
    assert (p[stored], stored in p, p.get(stored)) == (value, True, value)
    assert type(p[stored]) is type(value), "integer and binary storage read as int, doubles as float"
    if empty is not None:
        assert (p[empty], empty in p, p.get(empty), p.get(empty, "-")) == (default, False, None, "-")
        with pytest.raises(KeyError):
            del p[empty]
        assert p.pop(empty, "gone") == "gone"
    p[stored] = new
    assert (p[stored], p.get(stored)) == (new, new), "a write is read back at once"
    assert p.pop(stored) == new and stored not in p
    assert len(p) == len(mapping) - 1
    p[stored] = value
    assert dict(p) == mapping


def test_scalars_have_a_value(model):
    x, note = model["x"], model.string_parameter("note")
    assert (x.value, note.value) == (2.5, "")
    x.value, note.value = 4.0, "hello"
    assert (x[()], note[()]) == (4.0, "hello")
    with pytest.raises(TypeError, match=r"p\(i, j\) is not a scalar"):
        _ = model["p"].value


def test_writing_a_new_name_adds_it_and_a_refused_value_adds_nothing(model):
    p = model["p"]
    p["d", "x"] = 5.0
    assert list(model["I"]) == ["a", "b", "c", "d"] and p["d", "x"] == 5.0
    with pytest.raises(TypeError, match="cannot store str 'lots' in the numeric identifier p"):
        p["e", "x"] = "lots"
    with pytest.raises(ValueError, match="binary identifier bin"):
        model["bin"]["f"] = 2
    with pytest.raises(ValueError, match=r"c: the moment 2025-01-01 00:00:00 is in no time slot of"):
        model["c"][dt.datetime(2025, 1, 1)] = 1.0
    assert list(model["I"]) == ["a", "b", "c", "d"], "refused values add no element"


def test_item_paths_agree_with_the_core(model):
    api = model.api
    p = model["p"]
    for i, a in enumerate(model["I"], 1):
        for j, b in enumerate(model["J"], 1):
            assert p[a, b] == api.get_value("p", [i, j])
    p["c", "x"] = 8.0
    assert api.get_value("p", [3, 1]) == 8.0


def test_a_subset_index_takes_only_its_members(model):
    hp = model["hp"]
    hp["b"] = 1.0
    assert (hp["b"], "a" in hp) == (1.0, False)
    with pytest.raises(veltopy.UnknownElementError, match=r"hp: 'a' is no element of Sub \(index h\)"):
        _ = hp["a"]


def test_slices_give_the_values_with_the_other_positions_fixed(model):
    p = model["p"]
    p["a", "y"] = 3.0
    assert p["a", :] == {"x": 1.5, "y": 3.0}
    assert p[:, "y"] == {"a": 3.0, "b": 2.0}
    assert p[:, :] == p.to_dict()
    with pytest.raises(veltopy.UnknownElementError):
        _ = p["zz", :]
    with pytest.raises(TypeError, match="only ':'"):
        _ = p["a":"b", :]


def test_sets_index_by_position_and_remove_elements(model):
    s = model["I"]
    assert (s[0], s[-1], s[1:]) == ("a", "c", ["b", "c"])
    with pytest.raises(IndexError):
        _ = s[3]
    s.remove("a")
    assert list(s) == ["b", "c"] and model["p"].to_dict() == {("b", "y"): 2.0}, "values at a leave with it"
    s.discard("zz")
    with pytest.raises(veltopy.UnknownElementError):
        s.remove("zz")
    with pytest.raises(veltopy.VeltoError) as refused:
        model["Days"].remove(D1)
    assert refused.value.code == 127


def test_reads_cross_the_core_batch_boundary_with_integer_types(write_model):
    count = 65_537
    names = [f"e{k}" for k in range(count)]
    with open_model(write_model([
        {"kind": "set", "name": "K", "index": "k", "elements": names},
        {"kind": "parameter", "name": "q", "domain": ["k"], "storage": "integer",
         "data": [[n, k + 1] for k, n in enumerate(names)]},
    ], name="big")) as big:
        q = big["q"]
        values = q.to_dict()
        assert len(values) == len(q) == count and values[names[-1]] == count
        assert all(type(v) is int for v in values.values())
        assert q.to_arrow().column("q").type == pa.int32()
        assert q[names[-1]] == count and type(q[names[-1]]) is int
        q[names[-1]] = q[names[-1]] + 1
        assert q[names[-1]] == count + 1


def test_categorical_reads_encode_every_element_in_set_order(model):
    table = model["p"].to_arrow(categorical=True)
    assert table.column("i").type == pa.dictionary(pa.int32(), pa.string())
    assert table.column("i").chunk(0).dictionary.to_pylist() == ["a", "b", "c"]
    assert table.column("j").to_pylist() == ["x", "y"]
    both = model.to_arrow(["p"], categorical=True)
    assert both.column("j").chunk(0).dictionary.to_pylist() == ["x", "y"]


def test_categorical_reads_of_a_subset_list_the_subset_only(write_model):
    with open_model(write_model([
        {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c", "d"]},
        {"kind": "set", "name": "S", "index": "s", "subset_of": "I", "elements": ["d", "b"]},
        {"kind": "parameter", "name": "q", "domain": ["s"]},
    ], name="subset")) as sub:
        sub["q"].assign({"d": 1.0})
        column = sub["q"].to_arrow(categorical=True).column("s")
        assert column.chunk(0).dictionary.to_pylist() == ["b", "d"]
        assert column.to_pylist() == ["d"]


def test_series_and_xarray(model):
    xr = pytest.importorskip("xarray")  # an optional dependency
    series = model["p"].to_series()
    assert series.name == "p" and list(series.index.names) == ["i", "j"]
    assert series.to_dict() == {("a", "x"): 1.5, ("b", "y"): 2.0}
    sparse = model["p"].to_xarray()
    assert sparse.dims == ("tuple",) and sparse.sel(i="a", j="x").item() == 1.5
    dense = model["p"].to_xarray(dense=True)
    assert dense.dims == ("i", "j") and dense.shape == (3, 2)
    assert dense.sel(i="a", j="x").item() == 1.5 and pd.isna(dense.sel(i="c", j="y").item())
    assert isinstance(model["v"].to_xarray(), xr.DataArray)
    assert model["x"].to_xarray().item() == 2.5


def test_polars_series_are_written_like_pandas_series(model):
    frame = pl.DataFrame({"i": ["a", "b"], "j": ["y", "x"], "p": [9.0, 8.0]})
    model["p"].assign(frame.to_struct("p"))
    assert model["p"].to_dict() == {("a", "y"): 9.0, ("b", "x"): 8.0}
    model.update(pl.DataFrame({"i": ["c"], "v": [1.0]}).to_struct("v"))
    assert model["v"].to_dict() == {"c": 1.0}
    with pytest.raises(TypeError, match="holds values without their elements"):
        model["v"].assign(pl.Series("v", [1.0]))


# One condition, met on several paths: the class and code it raises.
ERRORS = [
    ("model[unknown]", lambda m: m["nope"], veltopy.UnknownIdentifierError, 120),
    ("model.parameter(unknown)", lambda m: m.parameter("nope"), veltopy.UnknownIdentifierError, 120),
    ("core, unknown identifier", lambda m: m.api.get_item("nope", ("a",)), veltopy.UnknownIdentifierError, 120),
    ("p[unknown element]", lambda m: m["p"]["zz", "x"], veltopy.UnknownElementError, 124),
    ("core, unknown element", lambda m: m.api.get_item("p", ("zz", "x")), veltopy.UnknownElementError, 124),
    ("checking write", lambda m: m["v"].update({"zz": 1.0}, checking=True), veltopy.UnknownElementError, 124),
    ("calendar add", lambda m: m["Days"].add("2030-01-01"), veltopy.VeltoError, 127),
    ("calendar clear", lambda m: m["Days"].clear(), veltopy.VeltoError, 127),
]


@pytest.mark.parametrize("path, call, error, code", ERRORS, ids=[e[0] for e in ERRORS])
def test_one_error_family(model, path, call, error, code):
    with pytest.raises(error) as raised:
        call(model)
    assert raised.value.code == code
    if error is not veltopy.VeltoError:
        assert isinstance(raised.value, KeyError) and isinstance(raised.value, veltopy.VeltoError)
        assert not str(raised.value).startswith("'"), "the text reads as written"


def test_a_key_of_the_wrong_length_is_a_key_error(model):
    with pytest.raises(KeyError, match=r"p takes 2 elements \(i, j\), got 'a'"):
        _ = model["p"]["a"]
    assert ("a",) not in model["p"]


@pytest.mark.parametrize("use", [
    lambda m: m["p"].__setitem__(("\ud800", "x"), 1.0),
    lambda m: m["s"].__setitem__("a", "bad \ud800"),
    lambda m: m["e"].__setitem__("a", "\ud800"),
], ids=["write key", "text value", "element value"])
def test_texts_no_runtime_can_hold_are_named(model, use):
    with pytest.raises(ValueError, match=r"is no text the runtime can hold \(a lone surrogate\)"):
        use(model)
    assert (list(model["I"]), list(model["J"]), model["s"]["a"]) == (["a", "b", "c"], ["x", "y"], "alpha")


# --- the dict protocol ------------------------------------------------------------------

@pytest.mark.parametrize("name", ["p", "s", "e", "ed", "n"])
def test_setdefault_stores_where_nothing_is(model, name):
    stored, value, empty, default, new, mapping = KINDS[name]
    p = model[name]
    assert p.setdefault(stored, new) == value and p[stored] == value, "a stored value stays"
    assert p.setdefault(empty, new) == new
    assert (p[empty], empty in p, dict(p)) == (new, True, {**mapping, empty: new})


def test_parameters_compare_as_mappings(model):
    p, v = model["p"], model["v"]
    assert p == dict(p) and dict(p) == p and p == model["p"]
    assert p != {**dict(p), ("c", "y"): 1.0} and p != v and p != list(p)
    v.assign({"c": 3.0})
    model["n"].assign({"c": 3})  # (its default is 4)
    assert v == model["n"], "two identifiers holding equal values are equal, as two dicts are"
    with pytest.raises(TypeError, match="unhashable"):
        hash(p)


@pytest.mark.parametrize("call, expected", [
    (lambda v: v.update([("a", 1.0), ("b", 2.0)]), {"a": 1.0, "b": 2.0, "c": 4.0}),
    (lambda v: v.update((pair for pair in [("a", 1.0)])), {"a": 1.0, "c": 4.0}),
    (lambda v: v.update(a=1.0, c=0.0), {"a": 1.0}),
    (lambda v: v.update({"a": 1.0}, b=2.0), {"a": 1.0, "b": 2.0, "c": 4.0}),
    (lambda v: v.update(pd.Series([1.0], index=pd.Index(["a"], name="i")), b=2.0), {"a": 1.0, "b": 2.0, "c": 4.0}),
    (lambda v: v.update(), {"c": 4.0}),
    (lambda v: v.assign([("a", 1.0)]), {"a": 1.0}),
], ids=["pairs", "generator", "keywords", "mapping-and-keywords", "series-and-keywords", "nothing", "assign-pairs"])
def test_update_takes_what_a_dict_takes(model, call, expected):
    call(model["v"])
    assert model["v"].to_dict() == expected


@pytest.mark.parametrize("call, text", [
    (lambda m: m["v"].update(chekcing=True), r"unexpected keyword argument 'chekcing'; did you mean 'checking'"),
    (lambda m: m["p"].update(a=1.0), r"keywords name elements, and p has 2 indices"),
    (lambda m: m["v"].update([("a", 1.0, 2.0)]), r"v takes a table, a mapping or \(key, value\) pairs"),
], ids=["misspelt-option", "two-indices", "not-pairs"])
def test_update_refuses_what_names_no_value(model, call, text):
    with pytest.raises(TypeError, match=text):
        call(model)
    assert (model["v"].to_dict(), list(model["I"])) == ({"c": 4.0}, ["a", "b", "c"])


@pytest.mark.parametrize("name", ["x", "note", "sd"])
def test_a_scalar_without_a_value_is_an_empty_mapping(write_model, name):
    with open_model(write_model([*MODEL, {"kind": "element_parameter", "name": "sd", "range": "Days"}],
                                name="scalars")) as scalars:
        p = scalars[name]
        p.clear()
        assert (len(p), list(p), () in p, p.to_dict(), dict(p), p.get(())) == (0, [], False, {}, {}, None)
        assert p == {}


@pytest.mark.parametrize("name, key", [
    ("v", 5), ("v", 5.0), ("v", None), ("v", ["c"]), ("c", 2024), ("v", dt.datetime(2024, 1, 1)), ("p", ("a", 5)),
    ("p", 5), ("x", "a"), ("v", b"\xff"), ("v", b"c\xc3("), ("v", "\ud800"), ("c", b"\xff"),
], ids=repr)
def test_a_key_no_value_can_have_is_not_in_the_mapping(model, name, key):
    p = model[name]
    before = p.to_dict()
    assert (key in p, p.get(key), p.get(key, "d"), p.pop(key, "d")) == (False, None, "d", "d")
    assert p.to_dict() == before


def test_an_invalid_text_key_writes_nothing_to_standard_error(model, capfd):
    assert b"\xff" not in model["v"] and model["v"].get(b"\xff", "d") == "d"
    assert capfd.readouterr().err == ""


def test_a_failure_of_the_runtime_is_not_taken_for_no_key(model):
    v = model["v"]
    model.close()
    with pytest.raises(RuntimeError, match="closed"):
        _ = "c" in v
    with pytest.raises(RuntimeError, match="closed"):
        v.get("c")


# --- a sequence of mapping operations, against a plain dict ----------------------------------

NAMES = st.sampled_from(["a", "b", "c", "d", "é"])
NOT_KEYS = st.sampled_from([5, None, b"\xff", "\ud800", ("a", "b"), ()])
NUMBERS = st.one_of(st.floats(allow_nan=False, allow_infinity=False, min_value=-1e6, max_value=1e6), st.just(0.0))
OPERATIONS = st.one_of(
    st.tuples(st.just("set"), NAMES, NUMBERS),
    st.tuples(st.just("del"), NAMES),
    st.tuples(st.just("pop"), NAMES),
    st.tuples(st.just("setdefault"), NAMES, NUMBERS),
    st.tuples(st.just("update"), st.lists(st.tuples(NAMES, NUMBERS), max_size=3)),
    st.tuples(st.just("keywords"), st.dictionaries(NAMES, NUMBERS, max_size=3)),
    st.tuples(st.just("get"), st.one_of(NAMES, NOT_KEYS)),
    st.tuples(st.just("clear")),
)


class Reference(UserDict):
    """A dict, but for the model's one difference: a write of the default (0.0)
    removes the value."""

    def __setitem__(self, key, value):
        if value == 0.0:
            self.data.pop(key, None)
        else:
            self.data[key] = value


def apply(mapping, operation):
    """One operation: what it returns, or the class of the KeyError it raises."""
    kind, *args = operation
    try:
        if kind == "set":
            mapping[args[0]] = args[1]
        elif kind == "del":
            del mapping[args[0]]
        elif kind == "pop":
            return mapping.pop(args[0])
        elif kind == "setdefault":
            return mapping.setdefault(*args)
        elif kind == "update":
            mapping.update(args[0])
        elif kind == "keywords":
            mapping.update(**args[0])
        elif kind == "get":
            return args[0] in mapping, mapping.get(args[0], "-")
        else:
            mapping.clear()
        return None
    except KeyError:
        return KeyError


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(operations=st.lists(OPERATIONS, min_size=1, max_size=12))
def test_mapping_operations_do_what_they_do_on_a_dict(tmp_path_factory, operations):
    path = tmp_path_factory.getbasetemp() / "dict_equivalence.json"
    if not path.exists():
        path.write_text(json.dumps({"name": "DictEquivalence", "nodes": [
            {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
            {"kind": "variable", "name": "v", "domain": ["i"], "data": [["b", 1.0]]}]}))
    reference = Reference({"b": 1.0})
    with open_model(path) as model:
        v = model["v"]
        for operation in operations:
            assert apply(v, operation) == apply(reference, operation), operation
            assert (v == reference, dict(v), len(v)) == (True, reference.data, len(reference))
            order = list(model["I"])
            assert list(v) == sorted(reference, key=order.index), "keys in element order"


def test_a_key_no_element_can_have_is_not_there(model):
    p = model["p"]
    for name in ("\ud800", b"\xff\xfe", "n" * 300):
        assert (name, "x") not in p and p.get((name, "x"), 5.0) == 5.0
        with pytest.raises(veltopy.UnknownElementError, match=r"is no element of I \(index i\)$"):
            _ = p[name, "x"]
