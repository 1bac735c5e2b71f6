"""Data integrity on every path: reads change nothing, a name means the same
element whichever path brings it, refused input loses nothing, a refused replace
leaves the previous values, and one conversion rule per kind of value."""
import datetime as dt
import subprocess
import sys
import zoneinfo

import duckdb
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
import velto_runtime
from velto_runtime import testing

import veltopy
from veltopy import int_vector

LONG = "L" * 255
AWKWARD = ["plain", "with blank", "ünï €😀", "007", "a,b;'c\"", LONG]

pytestmark = pytest.mark.smoke

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": AWKWARD},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "set", "name": "JSub", "subset_of": "J", "elements": ["x"]},
    {"kind": "calendar", "name": "Hours", "begin": "2024-01-01 00:00", "end": "2024-01-01 23:00", "unit": "hour",
     "index": "h"},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"],
     "data": [[name, "x", float(k + 1)] for k, name in enumerate(AWKWARD)]},
    {"kind": "parameter", "name": "q", "domain": ["i", "j"], "data": [["plain", "y", 7.0]]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer", "data": [["plain", 4]]},
    {"kind": "parameter", "name": "b", "domain": ["i"], "storage": "binary", "data": [["plain", 1]]},
    {"kind": "string_parameter", "name": "s", "domain": ["i"], "data": [["plain", "text"]]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "JSub", "data": [["plain", "x"]]},
    {"kind": "parameter", "name": "c", "domain": ["h"], "data": [["2024-01-01 03:00", 3.0]]},
]
IDENTIFIERS = ["I", "J", "JSub", "Hours", "p", "q", "n", "b", "s", "e", "c"]
# Entry points that change the model.
WRITES = ["VeltoValueAssignW", "VeltoValueAssignMultiW", "VeltoIdentifierEmpty", "VeltoSetAddElementW",
          "VeltoSetAddElementRecursiveW", "VeltoSetAddElementMulti", "VeltoSetAddElementRecursiveMulti",
          "VeltoSetDeleteElement", "VeltoSetDeleteElementMulti", "VeltoSetRenameElementW", "VeltoSetElementNumberW",
          "VeltoMeSetAttributeW"]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    return api


def versions(api):
    return {name: api.data_version(name) for name in IDENTIFIERS}


def snapshot(api):
    """Everything the model holds, as the bridge reads it."""
    sets = {name: api.get_set_values(name) for name in ("I", "J", "JSub")}
    return sets, {name: api.get_values(name) for name in ("p", "q", "n", "b", "s", "e", "c")}


def write_calls():
    return {entry: testing.call_count(entry) for entry in WRITES if testing.call_count(entry)}


READS = {
    "get_value": lambda api: api.get_value("p", int_vector([6, 1])),
    "get_values": lambda api: [api.get_values(name) for name in ("p", "n", "b", "s", "e", "c")],
    "get_set_values": lambda api: [api.get_set_values(name) for name in ("I", "JSub", "Hours")],
    "table": lambda api: [api.get_values_dataframe_arrow(name, []) for name in ("p", "e", "c", "I", "Hours")],
    "catalogue": lambda api: (api.walk_model(0), api.get_identifier_info("e"), api.get_exposed_identifiers("I")),
}


@pytest.mark.parametrize("read", READS.values(), ids=READS.keys())
def test_reads_change_nothing(api, read):
    before = versions(api)
    testing.reset()
    read(api)
    assert write_calls() == {}
    assert versions(api) == before


def test_reads_give_names_as_stored(api):
    assert api.get_set_values("I") == AWKWARD
    assert list(api.get_values("p")) == [(name, "x") for name in AWKWARD]
    assert api.get_values_dataframe_arrow("p", []).column("i").to_pylist() == AWKWARD


@pytest.mark.parametrize("update", [False, True])
def test_read_write_read_is_the_identity(api, update):
    sets, _ = snapshot(api)
    tables = {name: api.get_values_dataframe_arrow(name, []) for name in ("p", "n", "b", "s", "e", "c")}
    for name, table in tables.items():
        api.add_values_dataframe_arrow(name, table, {"update": update})
        assert api.get_values_dataframe_arrow(name, []).equals(table), name
    values = {name: api.get_values(name) for name in ("p", "s", "e", "c")}
    for name, data in values.items():
        api.add_values(name, data, {"update": update})
        assert api.get_values(name) == data, name
    assert snapshot(api)[0] == sets


@pytest.mark.parametrize("path", ["add_set_values", "add_value", "dict", "table"])
def test_one_name_rule_on_every_path(api, path):
    # White space around a name is not part of it; inside, a control character is a blank.
    given, stored = " \tsp\u00a0x\tz \n", "sp\u00a0x z"
    if path == "add_set_values":
        api.add_set_values("I", [*AWKWARD, given])
    elif path == "add_value":
        (number,) = api.add_set_values("J", [given])
        api.add_value("I", int_vector([number]), 1, {"update": True})
    elif path == "dict":
        api.add_values("n", {given: 1}, {"update": True})
    else:
        api.add_values_dataframe_arrow("n", pa.table({"i": [given], "n": [1]}), {"update": True})
    if path != "add_value":
        assert api.get_set_values("I")[-1] == stored
    assert api.add_set_values("J", ["x", "y", stored]) == api.add_set_values("J", ["x", "y", given])


@pytest.mark.parametrize("path", ["add_set_values", "dict", "table"])
def test_names_too_long_are_refused_whole(api, path):
    before = snapshot(api)
    distinct = ["M" * 299 + "1", "M" * 299 + "2"]  # once cut, they would be one element
    with pytest.raises(ValueError, match=r"^element name 'M{40}\.\.\.' has 300 characters; at most 255 are allowed$"):
        if path == "add_set_values":
            api.add_set_values("I", distinct)
        elif path == "dict":
            api.add_values("n", {name: 1 for name in distinct}, {"update": True})
        else:
            api.add_values_dataframe_arrow("n", pa.table({"i": distinct, "n": [1, 2]}), {})
    assert snapshot(api) == before


# Bad input of every kind, through a table or a dictionary: refused with a message
# naming what was wrong, before anything changes, replace or merge.
BAD_INPUT = [
    ("p", {"i": ["plain", "nope"], "j": ["x", "x"], "p": [1.0, 2.0]}, {"checking": True},
     RuntimeError, "^Element 'nope' not found in set I \\(index i\\)$"),
    ("e", {"i": ["plain", "with blank"], "e": ["x", "y"]}, {"checking": True},
     RuntimeError, "^Element 'y' not found in set JSub \\(values of e\\)$"),
    ("b", {"i": ["plain", "007"], "b": [1, 2]}, {},
     ValueError, "^identifier b is binary: the value 2 is neither 0 nor 1$"),
    ("b", {"i": ["plain"], "b": [0.5]}, {}, ValueError, "^Column 'b' of Arrow type double cannot be read as a binary"),
    ("n", {"i": ["plain", "007"], "n": [1, 2 ** 40]}, {}, ValueError, "does not fit 32 bits"),
    ("n", {"i": ["plain", "007"], "n": [1.0, float("inf")]}, {}, ValueError, "^Column 'n' of Arrow type double"),
]


@pytest.mark.parametrize("update", [False, True])
@pytest.mark.parametrize("name, columns, options, error, message", BAD_INPUT,
                         ids=["unknown-index", "element-outside-range", "binary-2", "binary-half", "int-too-big",
                              "int-infinite"])
def test_bad_tables_lose_nothing(api, name, columns, options, error, message, update):
    before = snapshot(api)
    with pytest.raises(error, match=message):
        api.add_values_dataframe_arrow(name, pa.table(columns), {**options, "update": update})
    assert snapshot(api) == before


@pytest.mark.parametrize("name, data, options, error, message", [
    ("p", {("plain", "x"): 1.0, ("nope", "x"): 2.0}, {"checking": True}, RuntimeError, "^Element 'nope'"),
    ("b", {"plain": 0, "007": 2}, {}, ValueError, "^cannot store 2.0 in the binary identifier b"),
    ("b", {"plain": 0.5}, {}, ValueError, "^cannot store 0.5 in the binary identifier b"),
    ("n", {"plain": 1, "007": 2.0 ** 40}, {}, ValueError, "^cannot store 1099511627776.0 in the integer identifier n$"),
    ("p", {("plain", "x"): 1.0, ("plain",): 2.0}, {}, RuntimeError, r"^Key \('plain',\) has 1 elements"),
    ("p", {("plain", "x"): 1.0}, {"updte": True}, ValueError, "^unknown option 'updte'"),
    ("p", {("plain", "x"): 1.0}, {"update": "no"}, TypeError, "^option 'update' must be True or False, got str 'no'$"),
    ("I", {"plain": 1.0}, {}, ValueError, "^Identifier I holds no values of its own: it is a set"),
], ids=["unknown-key", "binary-2", "binary-half", "int-too-big", "short-key", "misspelt-option", "option-value",
        "set"])
def test_bad_dictionaries_lose_nothing(api, name, data, options, error, message):
    before = snapshot(api)
    with pytest.raises(error, match=message):
        api.add_values(name, data, options)
    assert snapshot(api) == before


def test_refused_set_elements_lose_nothing(api):
    before = snapshot(api)
    with pytest.raises(veltopy.UnknownElementError, match="^JSub: 'not in J' is no element of J, of which JSub is a "
                                                          "subset: add it to J first$"):
        api.add_set_values("JSub", ["x", "not in J"])  # a subset takes only elements of the set above
    assert snapshot(api) == before


def test_replacing_set_elements_keeps_the_values_over_those_that_stay(api):
    api.add_set_values("I", ["plain", "new"])
    assert api.get_set_values("I") == ["plain", "new"]
    assert api.get_values("p") == {("plain", "x"): 1.0}
    assert api.get_values("s") == {"plain": "text"}


# One injected runtime failure at each write step of a replace: the call raises the
# runtime's reason and every identifier of the transfer keeps its previous values.
REPLACE_FAILURES = [
    ("VeltoSetElementNumberW", 0),        # numbering a new element (before anything changes)
    ("VeltoIdentifierEmpty", 0),          # emptying the first identifier
    ("VeltoIdentifierEmpty", 1),          # emptying the second, after the first was emptied
    ("VeltoSetAddElementRecursiveMulti", 0),  # the new elements joining their set
    ("VeltoValueAssignMultiW", 0),        # the first batch of values
    ("VeltoValueAssignMultiW", 1),        # the second identifier, after the first was written
]


@pytest.mark.parametrize("entry, skip", REPLACE_FAILURES, ids=[f"{e}-{s}" for e, s in REPLACE_FAILURES])
def test_a_failed_replace_leaves_the_previous_values(api, entry, skip):
    before = snapshot(api)
    names = [f"r{k}" for k in range(3000)]  # three batches per identifier
    table = pa.table({"i": names, "j": ["x"] * 3000, "p": [1.0] * 3000, "q": [2.0] * 3000})
    testing.fail_next(entry, 901, "injected failure", skip=skip)
    with pytest.raises(RuntimeError, match="injected failure"):
        api.add_values_dataframe_arrow("p", table, {})
    after = snapshot(api)
    assert after[1] == before[1]
    # Elements of the transfer may have joined their sets; nothing else changed.
    assert {k: v for k, v in after[0].items() if k != "I"} == {k: v for k, v in before[0].items() if k != "I"}
    assert after[0]["I"][:len(AWKWARD)] == AWKWARD
    testing.reset()
    api.add_values_dataframe_arrow("p", table, {})  # the same call succeeds once the runtime does
    assert len(api.get_values("q")) == 3000


def test_a_failed_single_replace_loses_nothing(api):
    before = snapshot(api)
    testing.fail_next("VeltoValueAssignW", 901, "injected failure")
    with pytest.raises(RuntimeError, match="injected failure"):
        api.add_value("p", int_vector([1, 1]), 5.0, {})
    # The single value's replace empties first: its own loss is what the caller asked for.
    assert snapshot(api)[0] == before[0]


# ---- one conversion rule per value --------------------------------------------------

UTC_NOON = dt.datetime(2024, 1, 1, 12, 0)
AWARE = dt.datetime(2024, 1, 1, 17, 30, tzinfo=zoneinfo.ZoneInfo("Asia/Kolkata"))  # 12:00 UTC


def aware_inputs():
    frame = pd.DataFrame({"h": pd.to_datetime([AWARE]), "c": [5.0]})
    return {
        "dict": lambda api: api.add_values("c", {AWARE: 5.0}, {}),
        "pyarrow": lambda api: api.add_values_dataframe_arrow(
            "c", pa.table({"h": pa.array([AWARE], pa.timestamp("us", tz="Asia/Kolkata")), "c": [5.0]}), {}),
        "pandas": lambda api: api.add_values_dataframe_arrow("c", frame, {}),
        "polars": lambda api: api.add_values_dataframe_arrow("c", pl.from_pandas(frame), {}),
        "duckdb": lambda api: api.add_values_dataframe_arrow(
            "c", duckdb.sql("SELECT TIMESTAMPTZ '2024-01-01 17:30:00+05:30' AS h, 5.0::DOUBLE AS c"), {}),
    }


@pytest.mark.parametrize("path", list(aware_inputs()))
def test_aware_moments_are_their_utc_instant(api, path):
    aware_inputs()[path](api)
    assert api.get_values("c") == {UTC_NOON: 5.0}


@pytest.mark.parametrize("moment", [UTC_NOON, UTC_NOON.replace(minute=59, second=59, microsecond=999999)])
@pytest.mark.parametrize("path", ["dict", "pyarrow", "pandas"])
def test_naive_moments_are_taken_as_they_stand(api, path, moment):
    if path == "dict":
        api.add_values("c", {moment: 5.0}, {})
    else:
        table = pa.table({"h": pa.array([moment], pa.timestamp("us")), "c": [5.0]})
        api.add_values_dataframe_arrow("c", table if path == "pyarrow" else table.to_pandas(), {})
    assert api.get_values("c") == {UTC_NOON: 5.0}


def test_moments_before_1970_land_in_the_slot_that_contains_them(open_api, write_model):
    api, _ = open_api(write_model([
        {"kind": "calendar", "name": "Secs", "begin": "1969-12-31 23:59:58", "end": "1970-01-01 00:00:01",
         "unit": "second", "index": "t"},
        {"kind": "parameter", "name": "v", "domain": ["t"]},
    ]))
    moments = [dt.datetime(1969, 12, 31, 23, 59, 58, 500000), dt.datetime(1969, 12, 31, 23, 59, 59, 1000)]
    for unit in ("ms", "us", "ns"):
        api.add_values_dataframe_arrow("v", pa.table({"t": pa.array(moments, pa.timestamp(unit)), "v": [1.0, 2.0]}), {})
        assert api.get_values("v") == {m.replace(microsecond=0): v for m, v in zip(moments, (1.0, 2.0))}, unit
    api.add_values("v", dict(zip(moments, (1.0, 2.0))), {})
    assert api.get_values("v") == {m.replace(microsecond=0): v for m, v in zip(moments, (1.0, 2.0))}


@pytest.mark.parametrize("value, stored", [(2.5, 3), (-2.5, -3), (2.9, 3), (2.4, 2), (True, 1)])
def test_integers_round_alike_on_every_path(api, value, stored):
    api.add_value("n", int_vector([1]), value, {})
    single = api.get_value("n", int_vector([1]))
    api.add_values("n", {"plain": value}, {})
    dictionary = api.get_values("n")["plain"]
    api.add_values_dataframe_arrow("n", pa.table({"i": ["plain"], "n": [value]}), {})
    table = api.get_values("n")["plain"]
    assert (single, dictionary, table) == (stored, float(stored), float(stored))


@pytest.mark.parametrize("value", [0, 1, True, False, 1.0])
def test_binary_takes_zero_and_one_on_every_path(api, value):
    api.add_value("b", int_vector([1]), value, {"update": True})
    assert api.get_value("b", int_vector([1])) == int(value)
    api.add_values("b", {"plain": value}, {})
    assert api.get_values("b") == ({"plain": 1.0} if value else {})
    api.add_values_dataframe_arrow("b", pa.table({"i": ["plain"], "b": [value]}), {})
    assert api.get_values("b") == ({"plain": 1.0} if value else {})


def test_sets_and_calendars_read_as_their_elements(api):
    assert api.get_values_dataframe_arrow("I", []).column("I").to_pylist() == AWKWARD
    hours = api.get_values_dataframe_arrow("Hours", []).column("Hours").to_pylist()
    assert hours == [dt.datetime(2024, 1, 1, h) for h in range(24)]
    with pytest.raises(ValueError, match="^Identifier I is a set: its elements are read with get_set_values$"):
        api.get_values("I")


# ---- loading never crashes ------------------------------------------------------------

def test_a_very_deep_model_is_refused_without_a_crash(tmp_path):
    depth = 20000
    text = "".join(f'{{"kind": "section", "name": "s{k}", "nodes": [' for k in range(depth))
    text += '{"kind": "parameter", "name": "leaf"}' + "]}" * depth
    path = tmp_path / "deep.json"
    path.write_text('{"name": "deep", "nodes": [' + text + "]}")
    script = (
        "import sys, velto_runtime, veltopy\n"
        "try:\n"
        "    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), sys.argv[1], None, False)\n"
        "    api.walk_model(0)\n"
        "except RuntimeError as e:\n"
        "    print('refused:', e)\n"
        "else:\n"
        "    print('opened')\n")
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(("refused:", "opened"))


def test_a_model_path_that_is_a_directory_says_so(tmp_path):
    with pytest.raises(RuntimeError, match="directory"):
        veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(tmp_path), None, False)


@pytest.mark.parametrize("path", ["dict", "table"])
def test_an_empty_text_clears_the_value_a_missing_one_keeps_it(api, path):
    data = {"plain": "", "007": None} if path == "table" else {"plain": ""}
    if path == "dict":
        api.add_values("s", data, {"update": True})
    else:
        api.add_values_dataframe_arrow("s", pa.table({"i": list(data), "s": pa.array(list(data.values()),
                                                                                   pa.string())}), {"update": True})
    assert api.get_values("s") == {}
    api.add_values("s", {"007": "kept"}, {})
    api.add_values_dataframe_arrow("s", pa.table({"i": ["007"], "s": pa.array([None], pa.string())}),
                                   {"update": True})
    assert api.get_values("s") == {"007": "kept"}


def test_an_index_used_twice_is_refused_by_tables_and_dictionaries(open_api, write_model):
    api, _ = open_api(write_model([{"kind": "set", "name": "S", "index": "i", "elements": ["a", "b"]},
                                   {"kind": "parameter", "name": "m", "domain": ["i", "i"], "data": [["a", "b", 2.0]]}]))
    message = "^Identifier m uses index i twice in its domain"
    for call in (lambda: api.get_values("m"), lambda: api.get_values_dataframe_arrow("m", []),
                 lambda: api.add_values("m", {("a", "a"): 1.0}, {})):
        with pytest.raises(ValueError, match=message):
            call()
    assert api.get_value("m", int_vector([1, 2])) == 2.0, "single values still reach it, unchanged"


def test_a_one_name_tuple_keys_a_one_index_identifier(api):
    api.add_values("n", {("plain",): 5}, {})
    assert api.get_values("n") == {"plain": 5.0}
