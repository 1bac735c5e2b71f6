"""Tables from outside are untrusted: whatever their buffers claim, the core
reads nothing past them. A table whose structure is broken (offsets that lie,
views outside their buffers, dictionary indices outside the dictionary) is
refused with a ValueError naming the identifier and the column, and the model
keeps what it held."""
import math
import random
import struct

import numpy as np
import pyarrow as pa
import pyarrow.ipc
import pytest

import veltopy

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "q", "domain": ["i", "j"]},
    {"kind": "string_parameter", "name": "s", "domain": ["i"]},
    {"kind": "string_parameter", "name": "s2", "domain": ["i"]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "e2", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "ce", "domain": ["i"], "range": "Days"},
]

# Twins: a fuzzed table written to the first must give what its clean copy
# gives the second.
TWINS = {"p": "q", "s": "s2", "e": "e2"}


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    api.add_values("p", {("a", "x"): 1.0, ("b", "y"): 2.0}, {})
    api.add_values("s", {"a": "kept"}, {})
    api.add_values("e", {"a": "y"}, {})
    api.add_values("ce", {"b": "2024-01-03"}, {})
    return api


def held(api):
    return {name: api.get_values(name) for name in ("p", "s", "e", "ce")} | {"I": api.get_set_values("I")}


# --- arrays whose buffers lie ----------------------------------------------------------
def lying_offsets(kind, names, at, offset):
    """`names` as a text array of `kind` whose offset `at` is replaced by `offset`
    (the first and last offsets stay true, as a cheap check would want them)."""
    good = pa.array(names, kind)
    validity, offsets, data = good.buffers()
    width = np.int64 if kind in (pa.large_string(), pa.large_binary()) else np.int32
    values = np.frombuffer(offsets, dtype=width).copy()
    values[at] = offset
    return pa.Array.from_buffers(kind, len(names), [validity, pa.py_buffer(values.tobytes()), data])


def lying_view(names, offset):
    """`names` as view text whose first long name points `offset` bytes into a
    data buffer far shorter than that."""
    good = pa.array(names, pa.string_view())
    views = bytearray(good.buffers()[1])
    length = struct.unpack_from("<i", views, 0)[0]
    assert length > 12, "the first name must be longer than a view holds inline"
    struct.pack_into("<ii", views, 8, 0, offset)  # buffer 0, at `offset`
    return pa.Array.from_buffers(pa.string_view(), len(names), [None, pa.py_buffer(bytes(views)), *good.buffers()[2:]])


def view_under_null(names):
    """`names` (the second one None) as view text whose null slot holds a view
    of negative length: Arrow's own casts read views under nulls too."""
    good = pa.array(names, pa.string_view())
    views = bytearray(good.buffers()[1])
    struct.pack_into("<i", views, 16, -1_000_000)
    return pa.Array.from_buffers(pa.string_view(), len(names), [good.buffers()[0], pa.py_buffer(bytes(views)),
                                                                *good.buffers()[2:]], null_count=1)


def out_of_range_indices(names, index):
    return pa.DictionaryArray.from_arrays(pa.array([0, index, 1], pa.int32()), pa.array(names), safe=False)


NAMES = ["a-long-name-beyond-twelve-bytes", "b", "a-long-name-beyond-twelve-bytes"]

BROKEN_COLUMNS = {
    "string, past the data": lying_offsets(pa.string(), NAMES, 1, 2**31 - 1),
    "string, backwards": lying_offsets(pa.string(), NAMES, 2, 1),
    "large string, past the data": lying_offsets(pa.large_string(), NAMES, 1, 2**62),
    "large string, backwards": lying_offsets(pa.large_string(), NAMES, 1, -5),
    "binary, past the data": lying_offsets(pa.binary(), [n.encode() for n in NAMES], 1, 2**31 - 1),
    "view outside its buffer": lying_view(NAMES, 2**31 - 100),
    "view under a null": view_under_null([NAMES[0], None, "b"]),
    "dictionary index outside": out_of_range_indices(["a", "b"], 1000),
    "negative dictionary index": out_of_range_indices(["a", "b"], -7),
    "dictionary of lying offsets": pa.DictionaryArray.from_arrays(
        pa.array([0, 1, 0], pa.int32()), lying_offsets(pa.string(), ["a", "bb"], 1, 2**31 - 1)),
}


def tables_with(column):
    """Every role a broken column can take in a write: (identifier, table)."""
    n = len(column)
    return {
        "index column": ("p", pa.table({"i": column, "j": ["x"] * n, "p": [1.0] * n})),
        "element values": ("e", pa.table({"i": ["a", "b", "a"][:n], "e": column})),
        "text values": ("s", pa.table({"i": ["a", "b", "a"][:n], "s": column})),
        "calendar values": ("ce", pa.table({"i": ["a", "b", "a"][:n], "ce": column})),
    }


@pytest.mark.parametrize("role", ["index column", "element values", "text values", "calendar values"])
@pytest.mark.parametrize("broken", list(BROKEN_COLUMNS))
def test_a_table_whose_buffers_lie_is_refused(api, broken, role):
    name, table = tables_with(BROKEN_COLUMNS[broken])[role]
    column = [c for c in table.column_names if table.column(c).type != pa.float64()][0 if role == "index column"
                                                                                       else 1]
    before = held(api)
    for update in (False, True):
        with pytest.raises(ValueError, match=f"^{name}: column '{column}' is not valid Arrow data"):
            api.add_values_dataframe_arrow(name, table, {"update": update})
    assert held(api) == before


@pytest.mark.parametrize("broken", ["string, past the data", "view outside its buffer", "dictionary index outside"])
def test_a_stream_batch_whose_buffers_lie_is_refused_and_the_replace_undone(api, broken):
    column = BROKEN_COLUMNS[broken]
    good = pa.record_batch({"i": pa.array(["a"], column.type) if column.type != pa.string_view() else
                            pa.array(["a"], pa.string_view()), "j": ["x"], "p": [5.0]})
    if pa.types.is_dictionary(column.type):
        good = pa.record_batch({"i": pa.DictionaryArray.from_arrays(pa.array([0], pa.int32()), pa.array(["a"])),
                                "j": ["x"], "p": [5.0]})
    bad = pa.record_batch({"i": column, "j": ["x"] * len(column), "p": [1.0] * len(column)})
    before = held(api)
    reader = pa.RecordBatchReader.from_batches(good.schema, iter([good, bad]))
    with pytest.raises(ValueError, match="^p: column 'i' is not valid Arrow data"):
        api.add_values_dataframe_arrow("p", reader, {})
    assert held(api) == before


def test_a_set_table_whose_buffers_lie_is_refused(api):
    before = held(api)
    with pytest.raises(ValueError, match="^I: column 'I' is not valid Arrow data"):
        api.add_values_dataframe_arrow("I", pa.table({"I": BROKEN_COLUMNS["string, backwards"]}), {})
    assert held(api) == before


def test_several_identifiers_are_refused_together(api):
    before = held(api)
    with pytest.raises(ValueError, match="column 'e' is not valid Arrow data"):
        api.add_values_several([("p", {("a", "x"): 9.0}),
                                ("e", pa.table({"i": ["a", "b", "a"], "e": BROKEN_COLUMNS["string, backwards"]}))], {})
    assert held(api) == before


def test_model_assign_refuses_it_too(write_model):
    with veltopy.open(write_model(MODEL)) as model:
        model["s"]["a"] = "kept"
        with pytest.raises(ValueError, match="^s: column 's' is not valid Arrow data"):
            model["s"].assign(pa.table({"i": ["a", "b", "a"], "s": BROKEN_COLUMNS["large string, backwards"]}))
        assert model["s"].to_dict() == {"a": "kept"}


# --- random byte changes of Arrow IPC streams ---------------------------------------------
def clean_copy(table, twin):
    """`table` rebuilt from Python values (after full validation), its value
    column renamed to `twin`: data no buffer of which can lie."""
    table.validate(full=True)
    return pa.table({twin if name in TWINS else name: pa.array(table.column(name).to_pylist(), field.type)
                     for name, field in zip(table.column_names, table.schema)})


def plain(values):
    return {k: "NaN" if isinstance(v, float) and math.isnan(v) else v for k, v in values.items()}


SOURCES = {
    "p": pa.table({"i": pa.array(["a", "b", "c", "a-long-name-beyond-twelve-bytes"]),
                   "j": pa.array(["x", "y", "x", "y"]).dictionary_encode(),
                   "p": [1.5, float("nan"), None, 4.0]}),
    "s": pa.table({"i": pa.array(["a", "b", "c", "d"], pa.large_string()),
                   "s": pa.array(["one", "", None, "a text longer than twelve bytes"], pa.string_view())}),
    "e": pa.table({"i": ["a", "b", "c", "d"], "e": pa.array(["x", "y", None, "z"], pa.large_string())}),
}


def ipc_bytes(table, batch_rows):
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table, max_chunksize=batch_rows)
    return sink.getvalue().to_pybytes()


def fuzz(api, cases, seed):
    rng = random.Random(seed)
    streams = {name: ipc_bytes(table, 2) for name, table in SOURCES.items()}
    outcomes = {"refused by pyarrow": 0, "refused": 0, "written": 0}
    for case in range(cases):
        name = rng.choice(sorted(streams))
        twin = TWINS[name]
        data = bytearray(streams[name])
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        as_stream = case % 2 == 1
        try:
            reader = pa.ipc.open_stream(bytes(data))
            given = reader if as_stream else reader.read_all()
        except (pa.ArrowException, ValueError, OSError):
            outcomes["refused by pyarrow"] += 1
            continue
        api.add_values(name, {}, {})
        api.add_values(twin, {}, {})
        try:
            api.add_values_dataframe_arrow(name, given, {})
        except (pa.ArrowException, ValueError, TypeError, KeyError, RuntimeError, OSError):
            outcomes["refused"] += 1
            # A stream may have written earlier batches as a replace would not
            # keep: the replace was undone.
            assert api.get_values(name) == {}, f"case {case}: a refused write left values behind"
            continue
        outcomes["written"] += 1
        table = pa.ipc.open_stream(bytes(data)).read_all()
        try:
            clean = clean_copy(table, twin)
        except pa.ArrowInvalid as error:
            # Only what the core never reads may be invalid: the UTF-8 of texts
            # it does not read (null cells, unused bytes), and the bytes a view
            # repeats (an inline view's padding, a long one's prefix).
            benign = ("UTF8", "padding bytes", "prefix")
            assert any(word in str(error) for word in benign), \
                f"case {case}: a table failing validation was written: {error}"
            continue
        api.add_values_dataframe_arrow(twin, clean, {})
        assert plain(api.get_values(name)) == plain(api.get_values(twin)), f"case {case}: not the table's data"
    return outcomes


def test_random_byte_changes_of_arrow_streams(api):
    outcomes = fuzz(api, 300, seed=28)
    assert outcomes["refused"] > 0 and outcomes["written"] > 0, outcomes


@pytest.mark.slow
def test_random_byte_changes_of_arrow_streams_at_length(api):
    outcomes = fuzz(api, 50_000, seed=2028)
    assert outcomes["refused"] > 0 and outcomes["written"] > 0, outcomes
