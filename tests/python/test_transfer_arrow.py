"""Whole identifiers between the runtime and Arrow tables."""
import datetime as dt
import gc

import numpy as np
import pyarrow as pa
import pytest
import velto_runtime
from velto_runtime import testing

import veltopy

pytestmark = pytest.mark.smoke

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "set", "name": "K", "index": "k"},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "q", "domain": ["i", "j"]},
    {"kind": "variable", "name": "v", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "r", "domain": ["i", "k"]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer"},
    {"kind": "string_parameter", "name": "s", "domain": ["i"]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "ce", "domain": ["i"], "range": "Days"},
    {"kind": "parameter", "name": "c", "domain": ["t"]},
    {"kind": "parameter", "name": "x"},
]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    return api


def rows(table):
    return list(zip(*table.to_pydict().values()))


def test_round_trip_of_a_two_index_parameter(api):
    table = pa.table({"i": ["a", "b", "c"], "j": ["x", "y", "z"], "p": [1.0, 2.0, 3.0]})
    api.add_values_dataframe_arrow("p", table, {})
    assert api.get_values_dataframe_arrow("p", []).equals(table)
    assert api.get_set_values("I") == ["a", "b", "c"], "a missing element is added to its set"


def test_every_identifier_column_of_the_table_is_written(api):
    api.add_values_dataframe_arrow("p", pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "q": [2.0]}), {})
    assert api.get_values("q") == {("a", "x"): 2.0}


@pytest.mark.parametrize("update, expected", [(False, {("b", "y"): 2.0}), (True, {("a", "x"): 1.0, ("b", "y"): 2.0})])
def test_update_option(api, update, expected):
    api.add_values("p", {("a", "x"): 1.0}, {})
    api.add_values_dataframe_arrow("p", pa.table({"i": ["b"], "j": ["y"], "p": [2.0]}), {"update": update})
    assert api.get_values("p") == expected


def test_zero_rows_empty_the_identifier(api):
    api.add_values("p", {("a", "x"): 1.0}, {})
    api.add_values_dataframe_arrow("p", pa.table({"i": pa.array([], pa.string()), "j": pa.array([], pa.string()),
                                                  "p": pa.array([], pa.float64())}), {})
    assert api.get_values("p") == {}


def test_index_columns_may_stand_anywhere(api):
    api.add_values_dataframe_arrow("p", pa.table({"p": [5.0], "j": ["y"], "i": ["b"]}), {})
    assert api.get_values("p") == {("b", "y"): 5.0}


def test_second_argument_of_get_is_ignored(api):
    api.add_values("p", {("a", "x"): 1.0}, {})
    assert api.get_values_dataframe_arrow("p", ["whatever"]).equals(api.get_values_dataframe_arrow("p", []))


@pytest.mark.parametrize("columns, message", [
    ({"j": ["x"], "p": [1.0]}, "^Domain index i not present in table$"),
    ({"i": ["a"], "j": ["x"], "p": [1.0], "r": [1.0]}, "^Identifier r has different index domain than the first identifier$"),
    ({"i": ["a"], "j": ["x"], "k": ["u"], "p": [1.0]}, "^Index k is not in the index domain of the identifiers$"),
    ({"i": ["a"], "j": ["x"], "q": [1.0]}, "^Identifier p not present in dataframe$"),
    ({"i": ["a"], "j": ["x"], "p": [1.0], "nope": [1.0]}, "^Error code: "),
])
def test_mapping_errors_write_nothing(api, columns, message):
    api.add_values("p", {("b", "y"): 9.0}, {})
    with pytest.raises(RuntimeError, match=message):
        api.add_values_dataframe_arrow("p", pa.table(columns), {})
    assert api.get_values("p") == {("b", "y"): 9.0}


@pytest.mark.parametrize("update", [False, True])
def test_checking_refuses_unknown_elements_before_writing_anything(api, update):
    api.add_values("p", {("b", "y"): 9.0}, {})
    table = pa.table({"i": ["a", "zz", "b"], "j": ["x", "x", "x"], "p": [1.0, 2.0, 3.0]})
    with pytest.raises(RuntimeError, match="^Element 'zz' not found in set I \\(index i\\)$"):
        api.add_values_dataframe_arrow("p", table, {"checking": True, "update": update})
    assert api.get_values("p") == {("b", "y"): 9.0}
    assert "zz" not in api.get_set_values("I")


def test_checking_refuses_null_elements(api):
    table = pa.table({"i": ["a", None], "j": ["x", "x"], "p": [1.0, 2.0]})
    with pytest.raises(RuntimeError, match="^Element '' not found in set I \\(index i\\)$"):
        api.add_values_dataframe_arrow("p", table, {"checking": True})


def test_null_value_cells_are_skipped_and_null_index_cells_refused(api):
    api.add_values_dataframe_arrow("p", pa.table({"i": ["a", "b"], "j": ["x", "y"], "p": [1.0, None]}), {})
    assert api.get_values("p") == {("a", "x"): 1.0}
    for i in (["a", None], ["a", ""], pa.DictionaryArray.from_arrays(pa.array([0, None]), pa.array(["a"]))):
        with pytest.raises(ValueError, match="^row 1: the index column i holds no element"):
            api.add_values_dataframe_arrow("p", pa.table({"i": i, "j": ["x", "y"], "p": [5.0, 6.0]}), {})
    assert api.get_values("p") == {("a", "x"): 1.0}, "a refused replace keeps every value"


def test_trimmed_names_match(api):
    api.add_values_dataframe_arrow("p", pa.table({"i": ["  a "], "j": ["x"], "p": [1.0]}), {"checking": True})
    assert api.get_values("p") == {("a", "x"): 1.0}


def test_names_that_differ_in_one_byte_stay_apart(api):
    # Names of every length up to past 16 bytes, each pair differing in one
    # byte only (first, middle, last; an ASCII and a multi-byte character), in
    # runs and interleaved: each must reach its own element.
    names = []
    for length in range(1, 21):
        base = "n" * length
        names.append(base)
        for at in {0, length // 2, length - 1}:
            names.append(base[:at] + "m" + base[at + 1:])
            names.append(base[:at] + "é" + base[at + 1:])
    names = list(dict.fromkeys(names))
    column = names + names[::-1] + [n for n in names for _ in range(2)]
    values = [names.index(n) + 1.0 for n in column]
    for i in (pa.array(column), pa.array(column, pa.string_view()), pa.array(column).dictionary_encode()):
        api.add_values_dataframe_arrow("r", pa.table({"i": ["a"] * len(column), "k": i, "r": values}), {})
        assert api.get_values("r") == {("a", n): k + 1.0 for k, n in enumerate(names)}
        assert api.get_set_values("K") == names


@pytest.mark.parametrize("column, values, expected", [
    ("n", pa.array([1, 2], pa.int64()), {"a": 1.0, "b": 2.0}),
    ("n", pa.array([1.0, 2.0]), {"a": 1.0, "b": 2.0}),
    ("n", pa.array([True, False]), {"a": 1.0}),
    ("n", pa.array([1, 2], pa.uint64()), {"a": 1.0, "b": 2.0}),
    ("p1", pa.array([1, 2], pa.int16()), {"a": 1.0, "b": 2.0}),
    ("p1", pa.array([1, 2], pa.decimal128(5, 2)), {"a": 1.0, "b": 2.0}),
    ("s", pa.array(["u", "w"]).dictionary_encode(), {"a": "u", "b": "w"}),
    ("s", pa.array(["u", "w"], pa.large_string()), {"a": "u", "b": "w"}),
    ("s", pa.array(["u", "w"], pa.string_view()), {"a": "u", "b": "w"}),
    ("e", pa.array(["x", "y"]).dictionary_encode(), {"a": "x", "b": "y"}),
])
def test_value_columns_are_converted_without_loss(open_api, write_model, column, values, expected):
    model = MODEL + [{"kind": "parameter", "name": "p1", "domain": ["i"]}]
    api, _ = open_api(write_model(model))
    api.add_values_dataframe_arrow(column, pa.table({"i": ["a", "b"], column: values}), {})
    assert api.get_values(column) == expected


def test_integer_index_columns_become_names(api):
    api.add_values_dataframe_arrow("n", pa.table({"i": pa.array([7, 8], pa.int32()), "n": [1, 2]}), {})
    assert api.get_values("n") == {"7": 1.0, "8": 2.0}


# A value that does not convert without loss is a ValueError; a column of a
# type no conversion serves a TypeError, as in a dictionary.
@pytest.mark.parametrize("column, values, arrow_type, kind, error", [
    ("n", pa.array([float("nan")]), "double", "a 32-bit integer", ValueError),
    ("n", pa.array([3e9]), "double", "a 32-bit integer", ValueError),
    ("n", pa.array([2 ** 31], pa.int64()), "int64", "a 32-bit integer", ValueError),
    ("n", pa.array([2 ** 63], pa.uint64()), "uint64", "a 32-bit integer", ValueError),
    ("s", pa.array([b"u"], pa.binary()), "binary", "text", TypeError),
    ("s", pa.array([1.5]), "double", "text", TypeError),
    ("p1", pa.array([[1.0]]), "list<item: double>", "a real number", TypeError),
    ("i", pa.array([1.5]), "double", "text", TypeError),
])
def test_lossy_columns_are_refused_before_writing(open_api, write_model, column, values, arrow_type, kind, error):
    model = MODEL + [{"kind": "parameter", "name": "p1", "domain": ["i"]}]
    api, _ = open_api(write_model(model))
    api.add_values("n", {"a": 5}, {})
    table = pa.table({"i": ["a"], column: values}) if column != "i" else pa.table({"i": values, "n": [1]})
    name = column if column != "i" else "n"
    with pytest.raises(error, match=f"^Column '{column}' of Arrow type {arrow_type} cannot be read as {kind}"):
        api.add_values_dataframe_arrow(name, table, {})
    assert api.get_values("n") == {"a": 5.0}


def test_calendar_columns_from_any_time_type(api):
    days = [dt.datetime(2024, 1, 2), dt.datetime(2024, 1, 3, 12, 0)]
    for arr in (pa.array(days, pa.timestamp("s")), pa.array(days, pa.timestamp("ns", tz="UTC")),
                pa.array([d.date() for d in days], pa.date32()), pa.array(days, pa.date64())):
        api.add_values_dataframe_arrow("c", pa.table({"t": arr, "c": [1.0, 2.0]}), {})
        assert api.get_values("c") == {dt.datetime(2024, 1, 2): 1.0, dt.datetime(2024, 1, 3): 2.0}, arr.type
    out = api.get_values_dataframe_arrow("c", [])
    assert out.schema.field("t").type == pa.timestamp("ms")


@pytest.mark.parametrize("checking", [False, True])
@pytest.mark.parametrize("cells, shown", [
    (pa.array([dt.datetime(2023, 1, 1), dt.datetime(2024, 1, 1)], pa.timestamp("s")), "the moment 2023-01-01 00:00:00"),
    (pa.array([dt.datetime(2024, 1, 6), dt.datetime(2024, 1, 1)], pa.timestamp("ms")), "the moment 2024-01-06 00:00:00"),
    (pa.array(["2023-01-01", "2024-01-01"]), "'2023-01-01' is neither a moment nor the name of a time slot"),
    (pa.array(["2024-13-45", "2024-01-01"], pa.string_view()), "'2024-13-45' is neither"),
], ids=["before", "after", "text-outside", "text-no-date"])
def test_moments_outside_the_calendar_are_refused(api, checking, cells, shown):
    api.add_values_dataframe_arrow("c", pa.table({"t": [dt.datetime(2024, 1, 3)], "c": [7.0]}), {})
    with pytest.raises(ValueError, match=f"^c: {shown}.* of t \\(first slot 2024-01-01 00:00:00, "
                                         "last slot 2024-01-05 00:00:00\\)$"):
        api.add_values_dataframe_arrow("c", pa.table({"t": cells, "c": [1.0, 2.0]}), {"checking": checking})
    assert api.get_values("c") == {dt.datetime(2024, 1, 3): 7.0}


def test_slot_names_serve_as_moments_in_tables(api):
    api.add_values_dataframe_arrow("c", pa.table({"t": ["2024-01-02", " 2024-01-04"], "c": [1.0, 2.0]}), {})
    assert api.get_values("c") == {dt.datetime(2024, 1, 2): 1.0, dt.datetime(2024, 1, 4): 2.0}


def test_element_values_round_trip_and_extend_their_range(api):
    table = pa.table({"i": ["a", "b"], "e": ["x", "new"]})
    api.add_values_dataframe_arrow("e", table, {})
    assert api.get_values_dataframe_arrow("e", []).equals(table)
    assert api.get_set_values("J") == ["x", "y", "new"]


def test_calendar_element_values_round_trip(api):
    table = pa.table({"i": ["a"], "ce": pa.array([dt.datetime(2024, 1, 4)], pa.timestamp("ms"))})
    api.add_values_dataframe_arrow("ce", table, {})
    assert api.get_values_dataframe_arrow("ce", []).equals(table)
    assert api.get_values("ce") == {"a": dt.datetime(2024, 1, 4)}


def test_long_and_non_ascii_texts_round_trip(api):
    long_text = "ä€😀" * 2000
    table = pa.table({"i": ["a", "ünï"], "s": ["short", long_text]})
    api.add_values_dataframe_arrow("s", table, {})
    assert api.get_values_dataframe_arrow("s", []).equals(table)


def test_chunked_columns_with_empty_chunks(api):
    i = pa.chunked_array([["a"], [], ["b"]], pa.string())
    j = pa.chunked_array([[], ["x", "y"]], pa.string())
    p = pa.chunked_array([[1.0, 2.0], []], pa.float64())
    api.add_values_dataframe_arrow("p", pa.table({"i": i, "j": j, "p": p}), {})
    assert api.get_values("p") == {("a", "x"): 1.0, ("b", "y"): 2.0}


def test_multi_add_writes_several_identifiers(api):
    api.multi_add_values_dataframe_arrow(pa.table({"i": ["a"], "j": ["y"], "p": [1.0], "v": [2.0]}), {})
    assert (api.get_values("p"), api.get_values("v")) == ({("a", "y"): 1.0}, {("a", "y"): 2.0})


@pytest.mark.parametrize("data", [None, 3, {"i": ["a"]}, [("a", 1.0)]], ids=["None", "int", "dict", "list"])
def test_data_that_is_not_a_table(api, data):
    with pytest.raises(TypeError, match="expected a pyarrow.Table or an object exporting the Arrow stream interface"):
        api.multi_add_values_dataframe_arrow(data, {})


def test_real_columns_round_into_integer_identifiers(api):
    # Halves away from zero, as a dictionary and a single value round.
    table = pa.table({"i": ["a", "b", "c", "d"], "n": [2.5, -2.5, 2.9, 2.4]})
    api.add_values_dataframe_arrow("n", table, {})
    assert api.get_values("n") == {"a": 3.0, "b": -3.0, "c": 3.0, "d": 2.0}


def test_a_refused_replace_restores_the_previous_values(api):
    api.add_values("p", {("b", "y"): 9.0}, {})
    api.add_values("q", {("b", "x"): 8.0}, {})
    testing.fail_next("VeltoValueAssignMultiW", 164, "tuple outside the domain")
    with pytest.raises(RuntimeError, match=r"^The runtime refused part of the transfer: p: tuple outside the domain "
                                           r"\(error 164\); the identifiers keep their previous values$"):
        api.add_values_dataframe_arrow("p", pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "q": [2.0]}), {})
    assert (api.get_values("p"), api.get_values("q")) == ({("b", "y"): 9.0}, {("b", "x"): 8.0})


def test_a_refused_merge_says_what_was_written(api):
    api.add_values("p", {("b", "y"): 9.0}, {})
    testing.fail_next("VeltoValueAssignMultiW", 164, "tuple outside the domain")
    with pytest.raises(RuntimeError, match=r"^The runtime refused part of the transfer: p: tuple outside the domain "
                                           r"\(error 164\) \(values written before the failure: p 0 q 0\)$"):
        api.add_values_dataframe_arrow("p", pa.table({"i": ["a"], "j": ["x"], "p": [1.0], "q": [2.0]}),
                                       {"update": True})
    # The write stops at the first refusal: q, written after p, is not reached.
    assert (api.get_values("p"), api.get_values("q")) == ({("b", "y"): 9.0}, {})


def test_reading_failures_are_raised(api):
    api.add_values("p", {("a", "x"): 1.0}, {})
    testing.fail_next("VeltoValueNextMultiW", 77, "broken store")
    with pytest.raises(RuntimeError, match=r"broken store \(error 77\)"):
        api.get_values_dataframe_arrow("p", [])


def test_large_batches(api):
    names = [f"e{n}" for n in range(3000)]
    table = pa.table({"i": names, "n": pa.array(range(1, 3001), pa.int32())})
    testing.reset()
    api.add_values_dataframe_arrow("n", table, {})
    assert testing.call_count("VeltoValueAssignMultiW") == 3, "values go in batches of 1024"
    assert api.get_values_dataframe_arrow("n", []).equals(table)


def test_domain_handles_are_released_when_a_name_cannot_be_read(write_model, capfd):
    path = write_model(MODEL)
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), None, False)
    api.walk_model(0)
    testing.fail_next("VeltoAttributeNameW", 55, "no name")
    with pytest.raises(RuntimeError, match="^Error code: 55, message: no name$"):
        api.get_values("p")
    # A deletion the runtime refuses at the end of a scope is never raised: the
    # handle is deleted with the next one released.
    handles = testing.open_handles()
    testing.fail_next("VeltoIdentifierHandleDelete", 56, "stuck", skip=2)
    assert api.get_values("p") == {}
    assert testing.call_count("VeltoIdentifierHandleDelete") > 3
    assert testing.open_handles() == handles
    del api
    gc.collect()
    assert "not deleted" not in capfd.readouterr().err


@pytest.mark.slow
def test_a_write_longer_than_the_kept_tuples_resolves_the_rest_again(open_api, write_model):
    # Three index columns: past 2,796,202 rows pass 2 resolves the rows again.
    api, _ = open_api(write_model([
        {"kind": "set", "name": s, "index": s.lower()} for s in ("A", "B", "C")] + [
        {"kind": "parameter", "name": "v", "domain": ["a", "b", "c"]}]))
    rows = 3_000_000
    names = pa.array([f"n{k:03d}" for k in range(200)])
    idx = np.arange(rows)
    table = pa.table({"a": names.take(idx // 15000), "b": names.take(idx // 75 % 200), "c": names.take(idx % 75),
                      "v": idx + 1.0})
    api.add_values_dataframe_arrow("v", table, {})
    assert api.get_values_dataframe_arrow("v", []).equals(table)
