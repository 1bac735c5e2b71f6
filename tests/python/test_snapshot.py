"""Snapshots: every value kind read, saved, loaded and restored exactly; a
restore is all or nothing; it writes again what changed since, by any route."""
import datetime as dt
import json
import math
import pickle

import pyarrow as pa
import pytest
from velto_runtime import testing

import veltopy
from veltopy import Snapshot

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "set", "name": "Sub", "subset_of": "I", "index": "h", "elements": ["b"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "set", "name": "Work", "subset_of": "Days", "index": "w", "elements": ["2024-01-02", "2024-01-03"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["b", "y", 2.0]]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer", "default": 4},
    {"kind": "parameter", "name": "flag", "domain": ["i"], "storage": "binary"},
    {"kind": "string_parameter", "name": "s", "domain": ["i"], "default": "none"},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "due", "domain": ["i"], "range": "Days"},
    {"kind": "parameter", "name": "c", "domain": ["t"], "data": [["2024-01-02", 1.5]]},
    {"kind": "parameter", "name": "hp", "domain": ["h"]},
    {"kind": "variable", "name": "v", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "x", "data": 2.5},
    {"kind": "parameter", "name": "count", "storage": "integer"},
    {"kind": "string_parameter", "name": "note"},
    {"kind": "parameter", "name": "unused", "domain": ["i"]},
    {"kind": "procedure", "name": "ClearV", "action": {"empty": ["v", "p"]}},
]
LIBRARY = [{"name": "Util", "prefix": "ut", "nodes": [{"kind": "parameter", "name": "lp", "data": 2.0}]}]
SETS = ["I", "J", "Sub", "Days", "Work"]
VALUES = ["p", "n", "flag", "s", "e", "due", "c", "hp", "v", "x", "count", "note", "unused", "ut::lp"]


@pytest.fixture
def path(write_model):
    return write_model(MODEL, LIBRARY, name="every")


def fill(model):
    """Data of every kind, beyond what the file holds: a new element, NaN and
    infinities, texts beyond ASCII, elements and moments as values."""
    model["I"].add(["d"])
    model.assign({
        "p": {("a", "x"): math.nan, ("b", "y"): -0.0, ("d", "x"): math.inf, ("c", "y"): 1e-300},
        "n": {"a": -7, "d": 2 ** 31 - 1}, "flag": {"c": 1}, "s": {"a": "Zürich ✓", "b": ""},
        "e": {"a": "y", "d": "x"}, "due": {"b": dt.datetime(2024, 1, 4)},
        "hp": {"b": 3.0}, "v": {("d", "y"): -1.25}, "count": {(): 12}, "note": {(): "noted\ttoo"},
    })


def change_everything(model):
    model["I"].assign(["c", "a", "e"])       # b and d leave (with their values), e joins
    model["Sub"].assign(["a", "c"])
    model["Work"].assign([dt.datetime(2024, 1, 5)])
    model.assign({"p": {("a", "y"): 9.0}, "n": {"e": 1}, "s": {"c": "other"}, "e": {"e": "x"},
                  "due": {"a": dt.datetime(2024, 1, 1)}, "c": {"2024-01-05": 7.0}, "v": {},
                  "x": {(): math.nan}, "count": {(): 0}, "note": {(): "changed"}, "unused": {"a": 1.0},
                  "ut::lp": {(): -2.0}})


def cells(table):
    """A table's schema and cells, NaN made comparable."""
    return table.schema, {name: ["NaN" if isinstance(v, float) and math.isnan(v) else v
                                 for v in column.to_pylist()] for name, column in zip(table.column_names,
                                                                                       table.columns)}


def assert_same(got, expected):
    assert list(got) == list(expected)
    for name in expected:
        assert cells(got[name]) == cells(expected[name]), name


@pytest.mark.parametrize("route", ["memory", "pickle", "arrow", "parquet"])
def test_round_trip_of_every_value_kind(path, tmp_path, route):
    with veltopy.open(path) as model:
        fill(model)
        base = model.snapshot()
        assert list(base) == SETS + VALUES and base.model_name == "every"
        assert base["unused"].num_rows == 0 and base["x"].num_rows == 1
        assert cells(base["p"])[1]["p"][:2] == ["NaN", 1e-300]
        if route in ("memory", "pickle"):
            change_everything(model)
            model.restore(base if route == "memory" else pickle.loads(pickle.dumps(base)))
            assert_same(model.snapshot(), base)
            return
        base.save(tmp_path / "saved", format=route)
    loaded = Snapshot.load(tmp_path / "saved")
    assert_same(loaded, base)
    assert loaded.model_name == "every"
    with veltopy.open(path) as fresh:  # as its file defines it
        fresh.restore(loaded)
        assert_same(fresh.snapshot(), base)


@pytest.mark.parametrize("change", [
    lambda m: m["p"].__setitem__(("a", "x"), 5.0),
    lambda m: m["ClearV"](),
    lambda m: m["I"].add(["z"]),
    lambda m: m["I"].assign(["a", "c"]),  # b leaves I and Sub, and p's, hp's and due's values at b
    lambda m: m["Work"].clear(),
    lambda m: m["ut::lp"].assign({(): 0.0}),
], ids=["item", "procedure", "new element", "element leaves", "subset of a calendar", "library"])
def test_restore_writes_again_whatever_changed_since(path, change):
    with veltopy.open(path) as model:
        fill(model)
        base = model.snapshot()
        change(model)
        model.restore(base)
        assert_same(model.snapshot(), base)
        testing.reset()
        model.restore(base)  # nothing changed since: nothing is written
        assert testing.call_count("VeltoValueAssignMultiW") == testing.call_count("VeltoSetAddElementMulti") == 0


def bad_integer(base):
    return Snapshot({**base, "n": pa.table({"i": ["a"], "n": pa.array([2 ** 40], pa.int64())})})


@pytest.mark.parametrize("refuse, snapshot_of, error", [
    # The runtime refuses the second set's change (Sub), after I lost d and b.
    (lambda: testing.fail_next("VeltoSetDeleteElementMulti", 164, "refused", skip=1), lambda b: b,
     veltopy.VeltoError),
    # ... or the values, after every set changed.
    (lambda: testing.fail_next("VeltoValueAssignMultiW", 164, "refused"), lambda b: b, veltopy.VeltoError),
    # A value the core refuses (before it writes any value).
    (lambda: None, bad_integer, RuntimeError),
    # An identifier the model does not have.
    (lambda: None, lambda b: Snapshot({"I": b["I"], "nope": b["p"]}), KeyError),
], ids=["set refused", "values refused", "bad value", "unknown identifier"])
def test_a_refused_restore_changes_nothing(path, refuse, snapshot_of, error):
    with veltopy.open(path) as model:
        base = model.snapshot()
        fill(model)
        model["Sub"].add(["c"])
        before = model.snapshot()
        refuse()
        with pytest.raises(error) as raised:
            model.restore(snapshot_of(base))
        testing.reset()
        assert_same(model.snapshot(), before)
        if error is not KeyError:  # refused once sets had changed
            assert any(note.startswith("what the restore changed is as it was before it: I, Sub, ")
                       for note in raised.value.__notes__), raised.value.__notes__
        model.restore(base)  # and a restore afterwards goes through
        assert_same(model.snapshot(), base)


def test_chosen_identifiers(path):
    with veltopy.open(path) as model:
        part = model.snapshot(["p", "I", "p"])
        assert list(part) == ["p", "I"]
        assert list(model.snapshot("x")) == ["x"]
        with pytest.raises(KeyError, match="did you mean 'p'"):
            model.snapshot(["pp"])
        with pytest.raises(TypeError, match="ClearV is a procedure"):
            model.snapshot(["ClearV"])
        fill(model)
        model.restore(part)  # I loses d (and its values), p is as it was; the rest stays
        assert list(model["I"]) == ["a", "b", "c"] and model["p"].to_dict() == {("b", "y"): 2.0}
        assert model["n"].to_dict() == {"a": -7}
        # Values only: a restore adds no element to a set it does not hold.
        values = model.snapshot(["s"])
        model["I"].assign(["b", "c"])
        with pytest.raises(veltopy.UnknownElementError, match="'a' not found"):
            model.restore(values)
        assert list(model["I"]) == ["b", "c"]


def test_saving_never_overwrites_other_files(path, tmp_path):
    with veltopy.open(path) as model:
        snapshot = model.snapshot(["I", "p"])
    other = tmp_path / "other"
    other.mkdir()
    (other / "keep.txt").write_text("mine")
    with pytest.raises(FileExistsError, match="not a saved snapshot"):
        snapshot.save(other)
    assert [f.name for f in other.iterdir()] == ["keep.txt"]
    target = tmp_path / "deep" / "saved"
    Snapshot({"p": snapshot["p"]}).save(target, format="parquet")
    snapshot.save(target)  # a saved snapshot is replaced whole
    assert sorted(f.name for f in target.iterdir()) == ["0001-I.arrow", "0002-p.arrow", "manifest.json"]
    assert sorted(f.name for f in target.parent.iterdir()) == ["saved"]
    assert list(Snapshot.load(target)) == ["I", "p"]
    with pytest.raises(ValueError, match="format is 'arrow' or 'parquet'"):
        snapshot.save(tmp_path / "x", format="csv")  # type: ignore[arg-type]


@pytest.mark.parametrize("manifest, text", [
    (None, "holds no saved snapshot"),
    ("{", "is not valid JSON"),
    ({"format": "other", "version": 1, "identifiers": []}, "its format is not"),
    ({"format": "veltopy-snapshot", "version": 9, "identifiers": []}, "version 9"),
    ({"format": "veltopy-snapshot", "version": 1, "identifiers": [{"name": "p", "file": "../p.arrow"}]},
     "not an .arrow or .parquet file of the folder"),
    ({"format": "veltopy-snapshot", "version": 1, "identifiers": [{"name": "p"}]}, "without a name and a file"),
])
def test_loading_refuses_what_is_no_snapshot(tmp_path, manifest, text):
    if manifest is not None:
        (tmp_path / "manifest.json").write_text(manifest if isinstance(manifest, str) else json.dumps(manifest))
    with pytest.raises((ValueError, FileNotFoundError), match=text):
        Snapshot.load(tmp_path)
