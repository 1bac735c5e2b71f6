"""The model walk, the identifier catalogue and the node attribute calls."""
import pytest
from velto_runtime import testing

import veltopy

MODEL = [
    {"kind": "section", "name": "Data", "nodes": [
        {"kind": "set", "name": "S", "index": "i", "elements": ["a", "b", "c"]},
        {"kind": "set", "name": "T", "subset_of": "S", "elements": ["b"]},
        {"kind": "parameter", "name": "p", "domain": ["i"], "data": [["a", 1.0]]},
        {"kind": "parameter", "name": "n", "storage": "integer", "data": 3},
        {"kind": "string_parameter", "name": "txt", "data": "hi"},
        {"kind": "variable", "name": "v", "domain": ["i"]},
    ]},
    {"kind": "procedure", "name": "Proc", "arguments": [{"name": "a", "type": "integer"}],
     "action": {"record": ["n"]}},
]
LIBRARY = [{"name": "Util", "prefix": "ut", "nodes": [
    {"kind": "parameter", "name": "lp", "data": 2.0},
]}]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL, LIBRARY))
    return api


@pytest.mark.parametrize("name, me_type", [
    ("Data", 2), ("S", 1), ("i", 4), ("T", 1), ("p", 10), ("n", 10), ("txt", 12), ("v", 20), ("Proc", 100),
    ("ut::lp", 10),
])
def test_walk_catalogues_every_root(api, name, me_type):
    info = api.get_identifier_info(name)
    assert info.me_type == me_type
    assert info.me_handle > 0


def test_entries_resolve_once_with_attributes(api):
    before = testing.call_count("VeltoIdentifierHandleCreateW")
    info = api.get_identifier_info("p")
    again = api.get_identifier_info("p")
    assert testing.call_count("VeltoIdentifierHandleCreateW") == before + 1
    assert info.data_handle == again.data_handle != -1
    assert (info.dimension, info.storage_type, info.procedure_handle) == (1, 1, -1)
    assert api.get_identifier_info("txt").storage_type == 4
    assert api.get_identifier_info("n").storage_type == 2


def test_procedure_entry_has_argument_types(api):
    info = api.get_identifier_info("Proc")
    assert info.data_handle == -1 and info.procedure_handle != -1
    assert list(info.procedure_args_types) == [0x12]


def test_procedure_children_are_not_walked(open_api, write_model):
    # A procedure's own nodes (its arguments) are not catalogued.
    api, _ = open_api(write_model(MODEL))
    with pytest.raises(RuntimeError, match="^Identifier not found: a$"):
        api.get_identifier_info("a")


def test_unknown_name_and_unwalked_catalogue(open_api, write_model):
    api, _ = open_api(write_model(MODEL), walk=False)
    with pytest.raises(RuntimeError, match="^Identifier not found: p$"):
        api.get_identifier_info("p")
    api.walk_model(0)
    with pytest.raises(RuntimeError, match="^Identifier not found: ÿnknown$"):
        api.get_identifier_info("ÿnknown")


def test_index_resolves_only_with_a_range(open_api, write_model):
    api, _ = open_api(write_model(MODEL + [{"kind": "index", "name": "free"}]))
    assert api.get_identifier_info("i").data_handle != -1
    before = testing.call_count("VeltoIdentifierHandleCreateW")
    for _ in range(2):  # examined again on every call, opening nothing
        info = api.get_identifier_info("free")
        assert (info.me_type, info.data_handle, info.procedure_handle) == (4, -1, -1)
    assert testing.call_count("VeltoIdentifierHandleCreateW") == before


def test_node_type_not_available_is_skipped(open_api, write_model):
    api, _ = open_api(write_model(MODEL), walk=False)
    # The second MeType call (after the model root: section "Data") fails with
    # 202: the node keeps type 0 and its children are still walked.
    testing.fail_next("VeltoMeType", 202, "not available", skip=1)
    api.walk_model(0)
    assert api.get_identifier_info("Data").me_type == 0
    assert api.get_identifier_info("S").me_type == 1


def test_other_walk_errors_propagate(open_api, write_model):
    api, _ = open_api(write_model(MODEL), walk=False)
    testing.fail_next("VeltoMeType", 99, "broken", skip=2)
    with pytest.raises(RuntimeError, match="^Error code: 99, message: broken$"):
        api.walk_model(0)


def test_exposed_identifiers_and_handle_count(api, capfd):
    assert api.get_exposed_identifiers("S") == ["a", "b", "c"]
    assert api.get_exposed_identifiers("T") == ["b"]
    api.add_set_values("T", [])
    assert api.get_exposed_identifiers("T") == []
    assert testing.call_count("VeltoIdentifierHandleCreateW") - 1 == testing.call_count("VeltoIdentifierHandleDelete")


def test_attributes_round_trip_any_length(api):
    node = api.get_identifier_info("p").me_handle
    long_text = "comment " * 200
    api.add_attribute(node, long_text, 2)
    assert api.get_attribute(node, 2) == long_text
    assert api.get_attribute(api.get_identifier_info("i").me_handle, 60) == "S"


def test_duplicate_relative_names_share_an_entry(open_api, write_model):
    # A library node and a root node cannot share a relative name ("prefix::name");
    # a repeated walk updates entries in place.
    api, _ = open_api(write_model(MODEL))
    first = api.get_identifier_info("S").me_handle
    api.walk_model(0)
    assert api.get_identifier_info("S").me_handle == first


def test_identifier_info_is_read_only(api):
    info = api.get_identifier_info("p")
    with pytest.raises(AttributeError):
        info.data_handle = 3
    with pytest.raises(TypeError):
        veltopy.identifier_info()


def test_long_node_names(open_api, write_model):
    # Names are read whole however long: each is catalogued under its own name.
    short, long_ = "n" * 255, "m" * 3000
    api, _ = open_api(write_model([{"kind": "parameter", "name": short, "data": 1.0},
                                   {"kind": "parameter", "name": long_, "data": 2.0}]))
    assert api.get_value(short, veltopy.int_vector()) == 1.0
    assert api.get_value(long_, veltopy.int_vector()) == 2.0
    with pytest.raises(RuntimeError, match="^Identifier not found: m{2999}$"):
        api.get_identifier_info(long_[:-1])
