"""How runtime failures reach Python: code and message, cut and cleaned."""
import ctypes
import gc

import pytest
import velto_runtime
from velto_runtime import testing

import veltopy
from veltopy import int_vector

MODEL = [{"kind": "parameter", "name": "x", "data": 1.0}]


@pytest.fixture
def api(open_api, write_model):
    api, _ = open_api(write_model(MODEL))
    api.get_identifier_info("x")
    return api


def fail_retrieve_with(code, chars):
    """Makes the next value retrieval fail with a message given as raw UTF-32 code
    units (which may hold values no Python str can)."""
    raw = (ctypes.c_uint32 * (len(chars) + 1))(*chars, 0)
    rc = testing.runtime().VeltoTestFailNext(b"VeltoValueRetrieveW", 0, 1, code, ctypes.cast(raw, ctypes.c_wchar_p))
    assert rc == 1


@pytest.mark.parametrize("code, chars, text", [
    (7, [], "Error code: 7, message: "),
    (-3, [ord(c) for c in "negative"], "Error code: -3, message: negative"),
    (9, [ord("a"), 0xD800, ord("b"), 0x110000, ord("c")], "Error code: 9, message: abc"),
    (9, [ord("€"), 0x1F600], "Error code: 9, message: €\U0001F600"),
    (11, [ord("m")] * 3000, "Error code: 11, message: " + "m" * 3000),
])
def test_runtime_error_text(api, code, chars, text):
    fail_retrieve_with(code, chars)
    with pytest.raises(RuntimeError) as err:
        api.get_value("x", int_vector())
    assert str(err.value) == text


def test_last_error_unavailable(api):
    testing.fail_next("VeltoValueRetrieveW", 7, "lost")
    testing.fail_next("VeltoAPILastErrorW", 1, "")
    with pytest.raises(RuntimeError, match="^Could not get error message$"):
        api.get_value("x", int_vector())


def test_failure_leaves_counters_unchanged(write_model, capfd):
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(write_model(MODEL)), None, False)
    api.walk_model(0)
    testing.fail_next("VeltoIdentifierHandleCreateW", 4, "no handle")
    with pytest.raises(RuntimeError, match="no handle"):
        api.create_identifier("x")
    del api
    gc.collect()
    assert capfd.readouterr().err == "", "a handle whose creation failed is not counted"


@pytest.mark.parametrize("failures, opens", [(1, True), (2, False)], ids=["closed-later", "still-open"])
def test_a_failed_close_is_reported_and_closed_by_the_next_object(write_model, capfd, failures, opens):
    model = write_model(MODEL)
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(model), None, False)
    testing.fail_next("VeltoProjectClose", 901, "the licence server is gone", count=failures)
    with pytest.warns(ResourceWarning, match="^Could not close the project properly: Error code: 901, message: "
                                             "the licence server is gone$"):
        del api
        gc.collect()
    assert capfd.readouterr().err == ""
    if opens:
        api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(model), None, False)
        api.walk_model(0)
        assert api.get_value("x", int_vector()) == 1.0
    else:
        with pytest.raises(RuntimeError, match="^an earlier project could not be closed, and still cannot: "
                                               "Error code: 901, message: the licence server is gone$"):
            veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(model), None, False)


@pytest.mark.parametrize("call, error, code", [
    (lambda api: api.get_value("nope", int_vector()), veltopy.UnknownIdentifierError, 120),
    (lambda api: api.create_identifier("nope"), veltopy.UnknownIdentifierError, 120),
    (lambda api: (testing.fail_next("VeltoValueRetrieveW", 7, "broken"), api.get_value("x", int_vector())),
     veltopy.VeltoError, 7),
    (lambda api: (testing.fail_next("VeltoValueRetrieveW", 8, "store gone"), api.get_values("x")),
     veltopy.VeltoError, 8),
], ids=["unknown-name", "unknown-name-runtime", "retrieve", "transfer"])
def test_runtime_failures_are_velto_errors_with_code_and_message(api, call, error, code):
    with pytest.raises(error) as raised:
        call(api)
    assert isinstance(raised.value, RuntimeError) and raised.value.code == code
    assert raised.value.message and str(raised.value).startswith(("Error code: ", "Identifier not found: ",
                                                                  "The runtime refused part of the transfer: "))
