"""What everyday Python code writes either arrives whole or is refused with an
error naming it, the stored data unchanged: moments, NaN and missing cells,
texts holding U+0000, several identifiers at once, threads, and closing."""
import datetime as dt
import math
import threading

import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from velto_runtime import testing

import veltopy

pytestmark = pytest.mark.smoke

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-12-31", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "cd", "domain": ["t"], "data": [["2024-01-02", 1.0]]},
    {"kind": "element_parameter", "name": "ep", "domain": ["i"], "range": "Days", "data": [["a", "2024-01-02"]]},
    {"kind": "parameter", "name": "d1", "domain": ["i"], "data": [["a", 1.0], ["b", 2.0]]},
    {"kind": "parameter", "name": "n1", "domain": ["i"], "storage": "integer", "data": [["a", 3]]},
    {"kind": "string_parameter", "name": "s1", "domain": ["i"], "data": [["a", "kept"]]},
    {"kind": "procedure", "name": "Note", "arguments": [{"name": "label", "type": "string"}],
     "action": {"record": ["s1x"]}},
    {"kind": "string_parameter", "name": "s1x"},
]


@pytest.fixture
def model(write_model):
    opened = veltopy.open(write_model(MODEL))
    yield opened
    opened.close()


def shown(values):
    """A dictionary with NaN that compares equal to itself."""
    return repr(sorted(values.items(), key=repr))


# ---- moments ---------------------------------------------------------------------------

PATHS = {
    "item": lambda m, moment: m["cd"].__setitem__(moment, 5.0),
    "dict": lambda m, moment: m["cd"].update({moment: 5.0}),
    "table": lambda m, moment: m["cd"].update(pa.table({"t": [moment] if isinstance(moment, str) else
                                                              pa.array([moment]), "cd": [5.0]})),
    "element-value": lambda m, moment: m["ep"].__setitem__("b", moment),
}
UTC_PLUS_2 = dt.timezone(dt.timedelta(hours=2))


@pytest.mark.parametrize("path", list(PATHS))
@pytest.mark.parametrize("moment, slot, refused", [
    (dt.datetime(2025, 1, 1), None, r"the moment 2025-01-01 00:00:00 is in no time slot of \w+ "
                                    r"\(first slot 2024-01-01 00:00:00, last slot 2024-12-31 00:00:00\)"),
    (dt.datetime(2023, 12, 31, 23, 59), None, "the moment 2023-12-31 23:59:00 is in no time slot"),
    ("2024-13-45", None, "'2024-13-45' is neither a moment nor the name of a time slot"),
    ("not a date", None, "'not a date' is neither a moment nor the name of a time slot"),
    ("2024-03-05", dt.datetime(2024, 3, 5), None),
    (dt.datetime(2024, 3, 5, 12, 30), dt.datetime(2024, 3, 5), None),
    (dt.datetime(2024, 3, 5, 1, 0, tzinfo=UTC_PLUS_2), dt.datetime(2024, 3, 4), None),
], ids=["after", "before", "no-date", "no-moment", "slot-name", "inside-a-slot", "aware"])
def test_moments_are_placed_or_refused_on_every_path(model, path, moment, slot, refused):
    before = (model["cd"].to_dict(), model["ep"].to_dict())
    if refused is not None:
        with pytest.raises(ValueError, match=f"^(cd|ep): {refused}"):
            PATHS[path](model, moment)
        assert (model["cd"].to_dict(), model["ep"].to_dict()) == before
        return
    PATHS[path](model, moment)
    if path == "element-value":
        assert model["ep"]["b"] == slot
    else:
        assert model["cd"].to_dict() == {dt.datetime(2024, 1, 2): 1.0, slot: 5.0}
        assert model["cd"][moment] == 5.0, "the key that wrote reads the slot back"


# ---- NaN is a value, null is missing ------------------------------------------------------

NAN_SOURCES = {
    "dict": lambda: {"a": math.nan, "b": 2.5},
    "pandas": lambda: pd.DataFrame({"i": ["a", "b"], "d1": [math.nan, 2.5]}),
    "pandas-series": lambda: pd.Series([math.nan, 2.5], index=pd.Index(["a", "b"], name="i")),
    "polars": lambda: pl.DataFrame({"i": ["a", "b"], "d1": [math.nan, 2.5]}),
    "arrow": lambda: pa.table({"i": ["a", "b"], "d1": [math.nan, 2.5]}),
}
MISSING_SOURCES = {
    "dict-none": lambda: {"a": None, "b": 2.5},
    "pandas-na": lambda: pd.DataFrame({"i": ["a", "b"], "d1": pd.array([None, 2.5], "Float64")}),
    "polars-null": lambda: pl.DataFrame({"i": ["a", "b"], "d1": [None, 2.5]}),
    "arrow-null": lambda: pa.table({"i": ["a", "b"], "d1": pa.array([None, 2.5])}),
}


@pytest.mark.parametrize("source", list(NAN_SOURCES) + list(MISSING_SOURCES))
def test_nan_is_stored_and_missing_cells_are_skipped(model, source):
    make = NAN_SOURCES.get(source) or MISSING_SOURCES[source]
    model["d1"].assign(make())
    expected = {"a": math.nan, "b": 2.5} if source in NAN_SOURCES else {"b": 2.5}
    assert shown(model["d1"].to_dict()) == shown(expected)


@pytest.mark.parametrize("name", ["d1", "n1", "s1", "cd", "ep"])
@pytest.mark.parametrize("way", ["pandas", "pandas-categorical", "polars"])
def test_a_read_written_back_changes_nothing(model, name, way):
    if name == "d1":
        model["d1"]["c"] = math.nan
    before = shown(model[name].to_dict())
    frame = model[name].to_polars() if way == "polars" else model[name].to_pandas(categorical=way != "pandas")
    model[name].assign(frame)
    assert shown(model[name].to_dict()) == before


# ---- texts that the runtime cannot hold whole -----------------------------------------

@pytest.mark.parametrize("write", [
    lambda m: m["s1"].__setitem__("b", "first\x00second"),
    lambda m: m["s1"].update({"b": "first\x00second"}),
    lambda m: m["s1"].assign(pa.table({"i": ["b"], "s1": ["first\x00second"]})),
    lambda m: m.api.add_value("s1", [2], "first\x00second", {}),
    lambda m: m["Note"](label="first\x00second"),
], ids=["item", "dict", "table", "core", "procedure"])
def test_texts_holding_nul_are_refused(model, write):
    with pytest.raises(ValueError, match=r"the text 'first\\x00second' holds U\+0000"):
        write(model)
    assert (model["s1"].to_dict(), model["s1x"][()]) == ({"a": "kept"}, "")


# ---- several identifiers at once --------------------------------------------------------

@pytest.mark.parametrize("method", ["assign", "update"])
def test_several_identifiers_are_checked_before_any_changes(model, method):
    before = (model["d1"].to_dict(), model["n1"].to_dict())
    with pytest.raises(ValueError, match="cannot store 1099511627776.0 in the integer identifier n1"):
        getattr(model, method)({"d1": {"a": 9.0, "c": 9.0}, "n1": {"a": 2 ** 40}})
    assert (model["d1"].to_dict(), model["n1"].to_dict()) == before


def test_a_replace_of_several_refused_by_the_runtime_restores_every_one(model):
    before = (model["d1"].to_dict(), model["n1"].to_dict(), model["s1"].to_dict())
    # the values of d1 and n1 go; those of s1 are refused
    testing.fail_next("VeltoValueAssignMultiW", 125, "no room", skip=2)
    with pytest.raises(veltopy.VeltoError, match="no room"):
        model.assign({"d1": {"b": 7.0}, "n1": {"b": 7}, "s1": {"b": "new"}})
    assert (model["d1"].to_dict(), model["n1"].to_dict(), model["s1"].to_dict()) == before
    model.assign({"d1": {"b": 7.0}, "I": ["a", "b", "z"], "n1": {"z": 7}})
    assert (model["d1"].to_dict(), model["n1"].to_dict(), list(model["I"])) == (
        {"b": 7.0}, {"z": 7}, ["a", "b", "z"])


def test_a_table_naming_a_set_writes_its_elements(model):
    model.api.add_values_dataframe_arrow("I", pa.table({"I": ["a", "q"]}), {"update": True})
    assert list(model["I"]) == ["a", "b", "c", "q"]
    model.api.add_values_dataframe_arrow("I", pa.table({"I": ["q", "a"]}), {})
    assert list(model["I"]) == ["a", "q"]
    assert model["d1"].to_dict() == {"a": 1.0}, "values at elements that left go with them"
    with pytest.raises(ValueError, match="a set's elements are written from a table of their own"):
        model.api.multi_add_values_dataframe_arrow(pa.table({"I": ["a"], "i": ["a"], "d1": [1.0]}), {})


# ---- threads ------------------------------------------------------------------------------

def test_set_add_and_item_writes_from_several_threads_lose_nothing(model):
    names = {t: [f"t{t}-{k}" for k in range(300)] for t in range(3)}
    failures = []

    def add(t):
        try:
            for k, name in enumerate(names[t]):
                model["I"].add(name)
                model["d1"][name] = float(k + 1)  # 0 is the default: not stored
        except BaseException as error:  # noqa: BLE001  (reported below)
            failures.append(error)

    threads = [threading.Thread(target=add, args=(t,)) for t in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    values = model["d1"].to_dict()
    for t, added in names.items():
        assert set(added) <= set(model["I"])
        assert [values[name] for name in added] == [float(k + 1) for k in range(300)]


def test_an_element_added_while_the_elements_are_produced_stays(model):
    def elements():
        yield "x"
        model["I"].add("inner")
        model["d1"]["inner"] = 4.0
        yield "y"

    model["I"].add(elements())
    assert list(model["I"]) == ["a", "b", "c", "inner", "x", "y"]
    assert model["d1"]["inner"] == 4.0


# ---- closing ------------------------------------------------------------------------------

def test_close_closes_the_project_whoever_holds_the_core(model, write_model):
    api = model.api
    model.close()
    assert api.closed
    with pytest.raises(RuntimeError, match="the project is closed"):
        api.get_values("d1")
    with veltopy.open(write_model(MODEL, name="second")) as again:
        assert again["d1"].to_dict() == {"a": 1.0, "b": 2.0}


def test_close_waits_for_a_transfer_of_another_thread(model):
    rows = 1_000_000
    table = pa.table({"t": pa.array([dt.datetime(2024, 1, 1) + dt.timedelta(days=k % 366) for k in range(rows)]),
                      "cd": pa.array(range(rows), pa.float64())})
    done = []

    def write():
        model["cd"].update(table, duplicates="last")  # many rows per day: the last wins
        done.append(True)

    writer = threading.Thread(target=write)
    writer.start()
    while testing.call_count("VeltoValueAssignMultiW") == 0 and writer.is_alive():
        pass
    model.close()
    assert done == [True], "close returned only after the write"
    writer.join()


def test_a_failed_close_raises(model):
    testing.fail_next("VeltoProjectClose", 113, "cannot close")
    with pytest.raises(veltopy.VeltoError, match="cannot close"):
        model.close()
    assert model.closed


def test_a_failed_slot_lookup_is_the_runtimes_failure_not_a_bad_moment(model):
    testing.fail_next("VeltoSetNameToElementW", 99, "lookup broken")
    with pytest.raises(veltopy.VeltoError, match="lookup broken"):
        model["cd"]["2024-03-05"] = 5.0
    assert model["cd"].to_dict() == {dt.datetime(2024, 1, 2): 1.0}
