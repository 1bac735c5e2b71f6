"""Running procedures: argument order, type checks and conversions."""
import gc

import pytest
import velto_runtime
from velto_runtime import testing

import veltopy
from veltopy import int_vector

MODEL = [
    {"kind": "parameter", "name": "x"},
    {"kind": "parameter", "name": "n", "storage": "integer"},
    {"kind": "string_parameter", "name": "s"},
    {"kind": "parameter", "name": "y"},
    {"kind": "procedure", "name": "Mixed",
     "arguments": [{"name": "x", "type": "double"}, {"name": "n", "type": "integer"},
                   {"name": "s", "type": "string", "optional": True}],
     "action": {"record": ["x", "n", "s"], "result": 5}},
    {"kind": "procedure", "name": "Two",
     "arguments": [{"name": "a", "type": "integer"}, {"name": "b", "type": "integer"}],
     "action": {"record": ["n", "y"]}},
    {"kind": "procedure", "name": "Fails", "action": {"fail": {"code": 31, "message": "infeasible"}}},
    {"kind": "procedure", "name": "NoArgs", "action": {"record": []}},
]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    return api


def value(api, name):
    return api.get_value(name, int_vector())


def test_arguments_in_written_order(api):
    assert api.run_procedure("Mixed", x=1.5, n=2, s="héllo") == 5
    assert (value(api, "x"), value(api, "n"), value(api, "s")) == (1.5, 2, "héllo")
    # Names only document the call: position decides.
    api.run_procedure("Two", b=1, a=2)
    assert (value(api, "n"), value(api, "y")) == (1, 2.0)


def test_optional_trailing_argument_left_out(api):
    api.run_procedure("Mixed", x=1.5, n=2, s="before")
    assert api.run_procedure("Mixed", x=2.5, n=3) == 5
    assert (value(api, "x"), value(api, "n"), value(api, "s")) == (2.5, 3, "")


def test_true_is_an_integer_and_empty_text_passes(api):
    api.run_procedure("Mixed", x=0.5, n=True, s="")
    assert (value(api, "n"), value(api, "s")) == (1, "")


def test_no_arguments_and_default_result(api):
    assert api.run_procedure("NoArgs") == 0
    assert api.run_procedure("Two", a=1, b=2) == 2, "the result defaults to the number of arguments"


@pytest.mark.parametrize("name, kwargs, text", [
    ("Two", {"a": 1}, "Not enough arguments provided for procedure Two. Expected at least 2 arguments."),
    ("Two", {"a": 1, "b": 2, "c": 3}, "Too many arguments provided for procedure Two. Expected at most 2 arguments."),
    ("NoArgs", {"a": 1}, "Too many arguments provided for procedure NoArgs. Expected at most 0 arguments."),
    ("Mixed", {"x": 2, "n": 1}, "Invalid argument type for procedure Mixed at pos 1. Expected type: Double but got int"),
    ("Mixed", {"x": 1.0, "n": 1.0}, "Invalid argument type for procedure Mixed at pos 2. Expected type: Int but got float"),
    ("Mixed", {"x": 1.0, "n": 1, "s": b"b"}, "Invalid argument type for procedure Mixed at pos 3. Expected type: String but got bytes"),
    ("Mixed", {"x": 1.0, "n": None}, "Invalid argument type for procedure Mixed at pos 2. Expected type: Int but got NoneType"),
])
def test_refused_before_the_runtime_is_called(api, name, kwargs, text):
    api.get_identifier_info(name)
    with pytest.raises(RuntimeError) as err:
        api.run_procedure(name, **kwargs)
    assert str(err.value) == text
    assert testing.call_count("VeltoProcedureRunW") == 0


def test_integer_beyond_32_bits_is_a_cast_error(api):
    with pytest.raises(RuntimeError, match="Unable to cast"):
        api.run_procedure("Two", a=2 ** 31, b=1)
    assert testing.call_count("VeltoProcedureRunW") == 0


def test_failing_procedure_raises_its_error(api):
    with pytest.raises(RuntimeError, match="^Error code: 31, message: infeasible$"):
        api.run_procedure("Fails")


def test_not_a_procedure_and_unknown(api):
    with pytest.raises(RuntimeError, match="^Error code: "):
        api.run_procedure("x")
    with pytest.raises(RuntimeError, match="^Identifier not found: Nope$"):
        api.run_procedure("Nope")


def test_create_procedure_makes_a_new_counted_handle(write_model, capfd):
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(write_model(MODEL)), None, False)
    api.walk_model(0)
    h1, types = api.create_procedure("Mixed")
    h2, _ = api.create_procedure("Mixed")
    assert h1 != h2
    assert isinstance(types, int_vector) and list(types) == [0x11, 0x12, 0x94]
    with pytest.warns(ResourceWarning, match="^2 procedure handles were not deleted$"):  # no bound deletion
        del api
        gc.collect()
    assert capfd.readouterr().err == ""
