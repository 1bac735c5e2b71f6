"""Dictionary-encoded columns, streams of record batches, and other Python threads
running while a transfer works."""
import threading

import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from velto_runtime import testing

pytestmark = pytest.mark.smoke

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "q", "domain": ["i", "j"]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    return api


def dictionary(indices, names, index_type=pa.int32()):
    return pa.DictionaryArray.from_arrays(pa.array(indices, index_type), pa.array(names))


PLAIN = {"i": ["a", "b", "c", "b", "a"], "j": ["x", "x", "y", "y", "y"], "p": [1.0, 2.0, 3.0, 4.0, 5.0]}
WRITTEN = {("a", "x"): 1.0, ("b", "x"): 2.0, ("c", "y"): 3.0, ("b", "y"): 4.0, ("a", "y"): 5.0}


@pytest.mark.parametrize("i", [
    # unused ("zz" joins no set), duplicate ("a" twice) and null entries in the dictionary
    dictionary([0, 1, 2, 1, 4], ["a", "b", "c", "zz", "a"]),
    dictionary([1, 2, 3, 2, 1], [None, "a", "b", "c"], pa.uint8()),
    # a different dictionary per chunk
    pa.chunked_array([dictionary([0, 1], ["a", "b"]), dictionary([2, 3, 0], ["a", None, "c", "b"])]),
    pa.array(PLAIN["i"], pa.string_view()),
    pa.array(PLAIN["i"], pa.large_string()),
], ids=["unused-duplicate-null-index", "null-entry-uint8", "dictionary-per-chunk", "string-view", "large-string"])
def test_index_columns_of_every_text_encoding(api, i):
    api.add_values_dataframe_arrow("p", pa.table({"i": i, "j": PLAIN["j"], "p": PLAIN["p"]}), {})
    assert api.get_values("p") == WRITTEN
    assert api.get_set_values("I") == ["a", "b", "c"], "unused dictionary entries join no set"


def test_checking_refuses_an_unknown_name_used_only_through_a_dictionary(api):
    table = pa.table({"i": dictionary([0, 0], ["a", "zz"]), "j": ["x", "y"], "p": [1.0, 2.0]})
    api.add_values_dataframe_arrow("p", table, {"checking": True})  # "zz" is never used
    assert api.get_values("p") == {("a", "x"): 1.0, ("a", "y"): 2.0}
    table = pa.table({"i": dictionary([0, 1], ["a", "zz"]), "j": ["x", "y"], "p": [1.0, 2.0]})
    with pytest.raises(RuntimeError, match="^Element 'zz' not found in set I \\(index i\\)$"):
        api.add_values_dataframe_arrow("p", table, {"checking": True})
    assert api.get_values("p") == {("a", "x"): 1.0, ("a", "y"): 2.0}


@pytest.mark.parametrize("make", [
    lambda d: pd.DataFrame(d).astype({"i": "category", "j": "category"}),
    lambda d: pl.DataFrame(d).with_columns(pl.col("i").cast(pl.Categorical), pl.col("j").cast(pl.Categorical)),
    lambda d: pl.DataFrame(d).with_columns(pl.col("j").cast(pl.Enum(["y", "x"]))),
], ids=["pandas-category", "polars-categorical", "polars-enum"])
def test_categorical_frames(api, make):
    api.add_values_dataframe_arrow("p", make({"i": ["a", "b", "a"], "j": ["x", "y", "y"], "p": [1.0, 2.0, 3.0]}), {})
    assert api.get_values("p") == {("a", "x"): 1.0, ("b", "y"): 2.0, ("a", "y"): 3.0}


def test_element_values_from_a_dictionary(api):
    api.add_values_dataframe_arrow("e", pa.table({"i": ["a", "b"], "e": dictionary([1, 0], ["x", "new"])}), {})
    assert api.get_values("e") == {"a": "new", "b": "x"}


def stream(table, rows_per_batch):
    return pa.RecordBatchReader.from_batches(table.schema, table.to_batches(max_chunksize=rows_per_batch))


def test_a_stream_writes_what_the_same_table_writes(api):
    table = pa.table({"i": [f"i{k % 50}" for k in range(1000)], "j": [f"j{k // 50}" for k in range(1000)],
                      "p": [float(k) for k in range(1000)], "q": [float(-k) for k in range(1000)]})
    api.add_values_dataframe_arrow("p", table, {})
    whole = (api.get_values("p"), api.get_values("q"))
    api.add_values("p", {("a", "x"): 9.0}, {})
    api.add_values_dataframe_arrow("p", stream(table, 64), {})
    assert (api.get_values("p"), api.get_values("q")) == whole
    api.add_values_dataframe_arrow("p", stream(table.slice(0, 0), 64), {})
    assert api.get_values("p") == {}, "an empty stream replaces with nothing"


@pytest.mark.parametrize("second, fault", [
    ({"i": ["a" * 300]}, None),  # a name too long, met after the first batch was written
    ({}, ("VeltoValueAssignMultiW", 2)),  # the runtime refuses the second batch's values
], ids=["bad-name", "runtime-refusal"])
def test_a_stream_given_up_part_way_restores_the_previous_values(api, second, fault):
    api.add_values("p", {("b", "y"): 9.0}, {})
    api.add_values("q", {("b", "x"): 8.0}, {})
    first = pa.table({"i": ["a", "b"], "j": ["x", "x"], "p": [1.0, 2.0], "q": [3.0, 4.0]})
    later = pa.table({"i": ["a"], "j": ["y"], "p": [5.0], "q": [6.0], **{k: pa.array(v) for k, v in second.items()}})
    if fault:
        testing.fail_next(fault[0], 901, "injected failure", skip=fault[1])
    reader = pa.RecordBatchReader.from_batches(first.schema, first.to_batches() + later.to_batches())
    with pytest.raises((RuntimeError, ValueError)):
        api.add_values_dataframe_arrow("p", reader, {})
    assert (api.get_values("p"), api.get_values("q")) == ({("b", "y"): 9.0}, {("b", "x"): 8.0})


def test_other_threads_run_python_during_a_transfer(api):
    rows = 300_000
    table = pa.table({"i": [f"i{k % 1000}" for k in range(rows)], "j": [f"j{k % 7}" for k in range(rows)],
                      "p": [1.0] * rows})
    seen = []
    writing = threading.Event()
    done = threading.Event()

    def count():
        writing.wait()
        n = 0
        while not done.is_set():
            n += 1
        seen.append(n)

    other = threading.Thread(target=count)
    other.start()
    writing.set()
    try:
        api.add_values_dataframe_arrow("p", table, {})
        api.get_values_dataframe_arrow("p", [])
    finally:
        done.set()
        other.join()
    assert seen and seen[0] > 0
    assert len(api.get_values("p")) == 7000


def test_a_thread_calling_the_runtime_waits_its_turn(api):
    rows = 200_000
    table = pa.table({"i": [f"i{k % 1000}" for k in range(rows)], "j": [f"j{k % 5}" for k in range(rows)],
                      "p": [2.0] * rows})
    results = []

    def read():
        results.append(api.get_values("q"))

    api.add_values("q", {("a", "x"): 1.0}, {})
    other = threading.Thread(target=read)
    other.start()
    api.add_values_dataframe_arrow("p", table, {})
    other.join()
    assert results == [{("a", "x"): 1.0}]
    assert len(api.get_values("p")) == 1000


@pytest.mark.parametrize("read", [
    lambda api, **kw: api.get_values_dataframe_arrow("p", [], **kw),  # one numeric identifier: read directly
    lambda api, **kw: api.get_values_dataframe_arrow_multi(["p", "q"], **kw),  # the row merge
], ids=["direct", "merge"])
def test_categorical_output_decodes_to_the_plain_read(api, read):
    api.add_values_dataframe_arrow("p", pa.table({"i": ["b", "a", "c", "b"], "j": ["y", "x", "x", "x"],
                                                  "p": [1.0, 2.0, 3.0, 4.0], "q": [5.0, 6.0, 7.0, 8.0]}), {})
    plain = read(api)
    encoded = read(api, categorical=True)
    for name in ("i", "j"):
        assert pa.types.is_dictionary(encoded.schema.field(name).type)
        assert encoded.column(name).cast(pa.string()).equals(plain.column(name))
    assert encoded.column("p").equals(plain.column("p"))
    frame = encoded.to_pandas()
    assert list(frame["i"].cat.categories) == sorted(set(frame["i"]), key=list(frame["i"]).index)
