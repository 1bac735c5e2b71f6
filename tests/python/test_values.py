"""Single values by storage type, set elements and whole-identifier calls."""
import math

import pytest
from velto_runtime import testing

import veltopy
from veltopy import int_vector

MODEL = [
    {"kind": "set", "name": "S", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "E"},
    {"kind": "parameter", "name": "d", "domain": ["i"], "data": [["a", 1.5]]},
    {"kind": "parameter", "name": "k", "domain": ["i"], "storage": "integer"},
    {"kind": "string_parameter", "name": "t", "domain": ["i"]},
    {"kind": "parameter", "name": "scalar", "data": 4.25},
    {"kind": "parameter", "name": "m", "domain": ["i", "i"]},
    {"kind": "parameter", "name": "y", "domain": ["i"], "storage": "binary"},
    {"kind": "set", "name": "Sub", "subset_of": "S", "index": "h", "elements": ["a"]},
    {"kind": "parameter", "name": "hp", "domain": ["h"], "data": [["a", 1.0]]},
]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    return api


def elements(api):
    return dict(zip(api.get_exposed_identifiers("S"), api.add_set_values("S", ["a", "b"])))


@pytest.mark.parametrize("name, value, stored", [
    ("d", 3, 3.0), ("d", 2.5, 2.5),
    ("k", 2.9, 3), ("k", -2.9, -3), ("k", 2.5, 3), ("k", -2.5, -3), ("k", 2.4, 2), ("k", True, 1), ("k", 7, 7),
    ("y", 1, 1), ("y", True, 1), ("y", 1.0, 1), ("S", 1, 1),
    ("t", "héllo", "héllo"), ("t", "x" * 5000, "x" * 5000), ("t", "", ""),
], ids=lambda v: repr(v)[:12])
def test_add_then_get_by_storage(api, name, value, stored):
    el = elements(api)
    api.add_value(name, int_vector([el["b"]]), value, {})
    got = api.get_value(name, int_vector([el["b"]]))
    assert got == stored and type(got) is type(stored)


@pytest.mark.parametrize("name, default", [("d", 0.0), ("k", 0), ("t", "")])
def test_absent_value_gives_the_default(api, name, default):
    el = elements(api)
    assert api.get_value(name, int_vector([el["b"]])) == default
    # Error 124 (element outside the domain) reads as absent too.
    testing.fail_next("VeltoValueRetrieveW", 124, "no such element")
    assert api.get_value(name, int_vector([el["a"]])) == default


def test_other_retrieval_errors_propagate(api):
    testing.fail_next("VeltoValueRetrieveW", 125, "out of range")
    with pytest.raises(RuntimeError, match="^Error code: 125, message: out of range$"):
        api.get_value("scalar", int_vector())


def test_scalar_with_empty_tuple(api):
    assert api.get_value("scalar", int_vector()) == 4.25
    api.add_value("scalar", int_vector(), 1.0, {})
    assert api.get_value("scalar", int_vector()) == 1.0


def test_update_option_keeps_other_values(api):
    el = elements(api)
    api.add_value("d", int_vector([el["a"]]), 1.0, {})
    api.add_value("d", int_vector([el["b"]]), 2.0, {})
    assert api.get_value("d", int_vector([el["a"]])) == 0.0, "without update only the last value remains"
    for update in (True, 1, 0.5):
        api.add_value("d", int_vector([el["a"]]), 1.0, {"update": update})
    assert (api.get_value("d", int_vector([el["a"]])), api.get_value("d", int_vector([el["b"]]))) == (1.0, 2.0)
    api.add_value("d", int_vector([el["a"]]), 9.0, {"update": None})
    assert api.get_value("d", int_vector([el["b"]])) == 0.0, "None counts as false"
    for options, error, text in [
        ({"update": "yes"}, TypeError, "option 'update' must be True or False, got str 'yes'"),
        ({"update": [1]}, TypeError, r"option 'update' must be True or False, got list \[1\]"),
        ({"updte": True}, ValueError, "unknown option 'updte'; the options are 'checking', 'unique' and 'update'"),
    ]:
        with pytest.raises(error, match=f"^{text}$"):
            api.add_value("d", int_vector([el["a"]]), 9.0, options)
    assert api.get_value("d", int_vector([el["a"]])) == 9.0, "refused options change nothing"


@pytest.mark.parametrize("name, value, error, text", [
    ("d", "text", TypeError, "cannot store a text in the numeric identifier d"),
    ("t", 1.0, TypeError, "cannot store a number in the text identifier t"),
    ("k", math.nan, ValueError, "cannot store nan in the integer identifier k"),
    ("k", math.inf, ValueError, "cannot store inf in the integer identifier k"),
    ("k", 2.0 ** 31, ValueError, "cannot store 2147483648.0 in the integer identifier k"),
    ("k", -(2.0 ** 31) - 1, ValueError, "cannot store -2147483649.0 in the integer identifier k"),
    ("k", -(2.0 ** 31) - 0.5, ValueError, r"cannot store -2147483648.5 in the integer identifier k"),
    ("y", 2, ValueError, "cannot store 2.0 in the binary identifier y: its values are 0 and 1"),
    ("y", 0.5, ValueError, "cannot store 0.5 in the binary identifier y: its values are 0 and 1"),
    ("S", 2, ValueError, "cannot store 2.0 in the binary identifier S: its values are 0 and 1"),
])
def test_refused_values_change_nothing(api, name, value, error, text):
    el = elements(api)
    if name != "S":
        api.add_value(name, int_vector([el["a"]]), {"d": 1.0, "k": 1, "t": "kept", "y": 1}[name], {})
    version = api.data_version(name)
    with pytest.raises(error, match=f"^{text}$"):
        api.add_value(name, int_vector([el["b"]]), value, {})
    assert api.data_version(name) == version


def test_integer_edges_fit(api):
    el = elements(api)
    for value in (2.0 ** 31 - 1, -(2.0 ** 31), -(2.0 ** 31) + 0.4):
        api.add_value("k", int_vector([el["a"]]), value, {})
        assert api.get_value("k", int_vector([el["a"]])) == round(value)


def test_a_set_reads_as_its_membership(api):
    el = elements(api)
    assert api.get_value("S", int_vector([el["a"]])) == 1
    api.add_value("S", int_vector([el["a"]]), 0, {"update": True})
    assert api.get_value("S", int_vector([el["a"]])) == 0
    assert api.get_set_values("S") == ["b"]


@pytest.mark.parametrize("tuple_of, text", [
    (lambda el: [el["a"]], r"tuple \(1,\) for identifier m of dimension 2: it has 1 element number$"),
    (lambda el: [el["a"]] * 3, r"tuple \(1, 1, 1\) for identifier m of dimension 2: it has 3 element numbers$"),
    (lambda el: [el["a"]] * 33, r"dimension 2: it has 33 element numbers$"),
    (lambda el: [el["a"], 0], r"tuple \(1, 0\) for identifier m of dimension 2: element numbers start at 1$"),
    (lambda el: [-1, el["a"]], r"tuple \(-1, 1\) .*: element numbers start at 1$"),
    (lambda el: [el["a"], 9999], r"tuple \(1, 9999\) .*: element 9999 does not exist in its set$"),
], ids=["short", "long", "too-long", "zero", "negative", "unknown"])
def test_tuples_that_name_nothing_are_refused(api, tuple_of, text):
    el = elements(api)
    api.add_value("m", int_vector([el["a"], el["b"]]), 5.0, {})
    for call in (lambda t: api.get_value("m", t), lambda t: api.add_value("m", t, 1.0, {})):
        with pytest.raises(ValueError, match=text):
            call(int_vector(tuple_of(el)))
    assert api.get_value("m", int_vector([el["a"], el["b"]])) == 5.0


def test_set_values_round_trip(api):
    numbers = api.add_set_values("E", ["x", "y", "zé"])
    assert isinstance(numbers, int_vector) and len(set(numbers)) == 3
    assert api.get_set_values("E") == ["x", "y", "zé"]
    assert api.add_set_values("E", []) == int_vector()
    assert api.get_set_values("E") == []
    with pytest.raises(TypeError):
        api.add_set_values("E", "xy")


def test_set_values_of_a_non_set_lose_nothing(api):
    before = api.get_value("scalar", int_vector())
    with pytest.raises(RuntimeError, match="^Identifier scalar is not a set$"):
        api.add_set_values("scalar", ["x"])
    assert api.get_value("scalar", int_vector()) == before


def test_data_version_grows_with_changes(api):
    v0 = api.data_version("d")
    api.add_value("d", int_vector([elements(api)["a"]]), 7.0, {})
    assert api.data_version("d") > v0


def test_handle_level_calls(api):
    m = api.get_identifier_info("m").data_handle
    assert api.get_identifier_cardinality(m) == 2
    d = api.get_identifier_info("d").data_handle
    api.identifier_empty(d)
    assert api.get_value("d", int_vector([elements(api)["a"]])) == 0.0
    with pytest.raises(RuntimeError, match="^Error code: "):
        api.identifier_empty(987654)


def test_refused_tuple_loses_nothing(api):
    el = elements(api)
    # An element of the root set outside the identifier's domain (the subset) is
    # refused by the runtime before anything is emptied, and reads as absent.
    assert api.get_value("hp", int_vector([el["b"]])) == 0.0
    with pytest.raises(RuntimeError, match="^Error code: 124, "):
        api.add_value("hp", int_vector([el["b"]]), 2.0, {})
    assert api.get_value("hp", int_vector([el["a"]])) == 1.0
