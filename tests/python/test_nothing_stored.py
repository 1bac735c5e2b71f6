"""Values with nothing stored read as missing on every path, whatever their
kind (a scalar at its default included: it holds no value), and what a read
gives can be written back. An empty text written as a value replaces the value
stored there on every path: as no element (element values, whose default it
is), or as the text "" (texts); only a missing value leaves it in place."""
import datetime as dt

import pyarrow as pa
import pytest

import veltopy

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "x"},
    {"kind": "parameter", "name": "x5", "default": 5},
    {"kind": "parameter", "name": "xi", "storage": "integer"},
    {"kind": "parameter", "name": "xb", "storage": "binary"},
    {"kind": "variable", "name": "v"},
    {"kind": "string_parameter", "name": "xs"},
    {"kind": "element_parameter", "name": "es", "range": "J"},
    {"kind": "element_parameter", "name": "cs", "range": "Days"},
    {"kind": "parameter", "name": "p", "domain": ["i"]},
    {"kind": "string_parameter", "name": "s", "domain": ["i"]},
    {"kind": "string_parameter", "name": "sd", "domain": ["i"], "default": "none"},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "ce", "domain": ["i"], "range": "Days"},
    {"kind": "element_parameter", "name": "ct", "domain": ["t"], "range": "Days"},
]
SCALARS = ["x", "x5", "xi", "xb", "v", "xs", "es", "cs"]
INDEXED = ["p", "s", "sd", "e", "ce", "ct"]


@pytest.fixture
def model(write_model):
    with veltopy.open(write_model(MODEL)) as model:
        yield model


READS = {
    "dict": lambda m, n: dict(m[n]),
    "to_dict": lambda m, n: m[n].to_dict(),
    "iteration": lambda m, n: list(m[n]),
    "items": lambda m, n: list(m[n].items()),
    "to_arrow": lambda m, n: m[n].to_arrow().to_pylist(),
    "to_series": lambda m, n: m[n].to_series().to_dict(),
    "to_xarray": lambda m, n: int(m[n].to_xarray().notnull().sum()),
    "notebook view": lambda m, n: m[n]._repr_html_() and 0,
    "get_values": lambda m, n: m.api.get_values(n),
}


@pytest.mark.parametrize("read", list(READS))
@pytest.mark.parametrize("name", SCALARS + INDEXED)
def test_nothing_stored_reads_as_nothing(model, name, read):
    if read == "to_xarray":
        pytest.importorskip("xarray")
    assert not READS[read](model, name)
    assert len(model[name]) == 0


def test_a_snapshot_and_a_read_of_several_hold_no_value_for_them(model):
    model["x"].value = 2.0
    snapshot = model.snapshot()
    assert {name: snapshot[name].num_rows for name in SCALARS} == {name: int(name == "x") for name in SCALARS}
    assert model.to_arrow(["x", "cs", "xs"]).to_pylist() == [{"x": 2.0, "cs": None, "xs": None}]
    model["x"].value = 0.0
    model.restore(snapshot)
    assert model["x"].value == 2.0


@pytest.mark.parametrize("name, key", [(n, ()) for n in SCALARS] + [(n, "a") for n in INDEXED if n != "ct"] +
                         [("ct", dt.datetime(2024, 1, 2))])
def test_the_default_read_writes_back(model, name, key):
    identifier = model[name]
    identifier[key] = identifier[key]
    assert len(identifier) == 0 and identifier.to_dict() == {}


STORED = {"s": ("kept", "kept"), "sd": ("kept", "kept"), "e": ("y", "y"), "ce": ("2024-01-03", dt.datetime(2024, 1, 3))}
WRITES = {
    "item": lambda m, n: m[n].__setitem__("a", ""),
    "dict merge": lambda m, n: m[n].update({"a": ""}),
    "table merge": lambda m, n: m[n].update(pa.table({"i": ["a"], n: [""]})),
    "large text merge": lambda m, n: m[n].update(pa.table({"i": ["a"], n: pa.array([""], pa.large_string())})),
    "view text merge": lambda m, n: m[n].update(pa.table({"i": ["a"], n: pa.array([""], pa.string_view())})),
    "dictionary merge": lambda m, n: m[n].update(pa.table({"i": ["a"], n: pa.array([""]).dictionary_encode()})),
    "checking merge": lambda m, n: m[n].update({"a": ""}, checking=True),
    "dict replace": lambda m, n: m[n].assign({"a": "", "b": STORED[n][0]}),
    "table replace": lambda m, n: m[n].assign(pa.table({"i": ["a", "b"], n: ["", STORED[n][0]]})),
}


@pytest.mark.parametrize("write", list(WRITES))
@pytest.mark.parametrize("name", list(STORED))
def test_an_empty_text_replaces_the_value_on_every_path(model, name, write):
    given, read = STORED[name]
    model[name]["a"] = given
    WRITES[write](model, name)
    assert model[name]["a"] == ""
    if name == "sd":  # a text identifier whose default is another text holds the text ""
        assert model[name].get("a") == ""
    else:  # no element, or the default text: nothing is stored
        assert "a" not in model[name] and model[name]["a"] == model[name].default
    if "replace" in write:
        assert model[name].to_dict() == {"b": read} | ({"a": ""} if name == "sd" else {})


@pytest.mark.parametrize("name", list(STORED))
def test_a_missing_value_is_skipped_by_a_merge(model, name):
    given, read = STORED[name]
    model[name]["a"] = given
    for checking in (False, True):
        model[name].update({"a": None}, checking=checking)
        model[name].update(pa.table({"i": ["a"], name: pa.array([None], pa.string())}), checking=checking)
        model[name].update(pa.table({"i": ["a"], name: pa.array([None], pa.string()).dictionary_encode()}),
                           checking=checking)
    assert model[name].to_dict() == {"a": read}


def test_a_scenario_run_reads_them(write_model):
    from veltopy import scenarios

    results = scenarios.run(str(write_model(MODEL)), {"base": {}, "set": {"x": {(): 2.0}}},
                            outputs=["cs", "es", "x"], workers=1)
    assert {name: {k: t.num_rows for k, t in out.items()} for name, out in results.items()} == {
        "base": {"cs": 0, "es": 0, "x": 0}, "set": {"cs": 0, "es": 0, "x": 1}}
