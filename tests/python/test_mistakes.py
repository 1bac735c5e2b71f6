"""One class and a true text for each mistake, whichever path brings it; and
the core writes nothing on standard error, whatever it is given."""
import datetime as dt

import pandas as pd
import pyarrow as pa
import pytest

import veltopy

MODEL = [
    {"kind": "set", "name": "Markets", "index": "m", "elements": ["Chicago", "Denver"]},
    {"kind": "set", "name": "Big", "subset_of": "Markets", "elements": ["Chicago"]},
    {"kind": "set", "name": "Fuels", "index": "f", "elements": ["wind", "coal"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "demand", "domain": ["m"]},
    {"kind": "parameter", "name": "count", "domain": ["m"], "storage": "integer"},
    {"kind": "string_parameter", "name": "label", "domain": ["m"]},
    {"kind": "element_parameter", "name": "fuel", "domain": ["m"], "range": "Fuels"},
    {"kind": "element_parameter", "name": "due", "domain": ["m"], "range": "Days"},
    {"kind": "parameter", "name": "load", "domain": ["t"]},
]

LONG = "n" * 300
NOT_UTF8 = b"\xff\xfe"

# (path, mistake) -> the call, the class raised and a fragment of its text.
MISTAKES = {
    ("table", "value of the wrong type"): (
        lambda m: m["label"].assign(pa.table({"m": ["Chicago"], "label": [1.5]})),
        TypeError, "Column 'label' of Arrow type double cannot be read as text"),
    ("dict", "value of the wrong type"): (
        lambda m: m["label"].assign({"Chicago": 1.5}), TypeError, "values of label are texts; got float 1.5"),
    ("item", "value of the wrong type"): (
        lambda m: m["label"].__setitem__("Chicago", 1.5), TypeError, "cannot store float 1.5 in the text"),
    ("table", "integer beyond 32 bits"): (
        lambda m: m["count"].assign(pa.table({"m": ["Chicago"], "count": pa.array([2**40], pa.int64())})),
        ValueError, "does not fit 32 bits"),
    ("item", "integer beyond 32 bits"): (
        lambda m: m["count"].__setitem__("Chicago", 2**40), ValueError, "cannot store 1099511627776.0 in the integer"),
    ("table", "name too long"): (
        lambda m: m["demand"].assign(pa.table({"m": [LONG], "demand": [1.0]})), ValueError, "at most 255"),
    ("dict", "name too long"): (lambda m: m["demand"].assign({LONG: 1.0}), ValueError, "at most 255"),
    ("item key", "name too long"): (lambda m: m["demand"].__setitem__(LONG, 1.0), ValueError, "at most 255"),
    ("item value", "name too long"): (lambda m: m["fuel"].__setitem__("Chicago", LONG), ValueError, "at most 255"),
    ("set", "name too long"): (lambda m: m["Markets"].add([LONG]), ValueError, "at most 255"),
    ("table", "unknown element"): (
        lambda m: m["demand"].assign(pa.table({"m": ["Boston"], "demand": [1.0]}), checking=True),
        veltopy.UnknownElementError, "Element 'Boston' not found in set Markets (index m)"),
    ("dict", "unknown element"): (
        lambda m: m["fuel"].update({"Chicago": "gas"}, checking=True),
        veltopy.UnknownElementError, "Element 'gas' not found in set Fuels (values of fuel)"),
    ("item", "unknown element"): (
        lambda m: m["demand"]["Boston"], veltopy.UnknownElementError, "'Boston' is no element of Markets (index m)"),
    ("set", "subset element outside its parent"): (
        lambda m: m["Big"].add(["Boston"]), veltopy.UnknownElementError,
        "Big: 'Boston' is no element of Markets, of which Big is a subset"),
    ("item value", "NaT"): (
        lambda m: m["due"].__setitem__("Chicago", pd.NaT), TypeError, "cannot store NaT in identifier due: it marks "
                                                                      "a missing value"),
    ("item key", "NaT"): (
        lambda m: m["load"].__setitem__(pd.NaT, 1.0), ValueError, "load: index t is given NaT, a missing value"),
    ("dict key", "NaT"): (
        lambda m: m["load"].assign({pd.NaT: 1.0}), ValueError, "the index column t holds no element"),
    ("dict key", "not UTF-8"): (
        lambda m: m["demand"].assign({NOT_UTF8: 1.0}), ValueError, "elements of index m are texts; b'\\xff\\xfe' is "
                                                                   "not: the text is not valid UTF-8"),
    ("item key", "not UTF-8"): (
        lambda m: m["demand"].__setitem__(NOT_UTF8, 1.0), ValueError, "is no element name: the text is not valid "
                                                                      "UTF-8"),
    ("int_vector", "element number beyond 32 bits"): (
        lambda m: veltopy.int_vector([1, 2**31]), OverflowError, "the element number 2147483648 is outside the 32-bit"),
}


@pytest.fixture
def model(write_model):
    with veltopy.open(write_model(MODEL)) as model:
        model["fuel"]["Chicago"] = "wind"
        yield model


def held(model):
    return {name: model[name].to_dict() for name in ("demand", "count", "label", "fuel", "due", "load")} | {
        name: list(model[name]) for name in ("Markets", "Big", "Fuels")}


@pytest.mark.parametrize("path, mistake", list(MISTAKES))
def test_each_mistake_has_its_class_and_text(model, capfd, path, mistake):
    call, error, fragment = MISTAKES[path, mistake]
    before = held(model)
    with pytest.raises(error) as raised:
        call(model)
    assert fragment in str(raised.value)
    if isinstance(raised.value, veltopy.VeltoError):
        assert raised.value.code == 124
    assert held(model) == before
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("key", [NOT_UTF8, (NOT_UTF8,), "\ud800", LONG, pd.NaT, ""])
def test_a_key_no_element_can_have_is_simply_not_there(model, capfd, key):
    identifier = model["load"] if key is pd.NaT else model["demand"]
    assert key not in identifier
    assert identifier.get(key, "default") == "default"
    with pytest.raises(KeyError):
        _ = identifier[key]
    assert capfd.readouterr().err == ""


def test_a_refused_replace_that_cannot_be_restored_says_so_in_its_error(model, capfd):
    from velto_runtime import testing
    model["demand"]["Chicago"] = 1.0
    testing.fail_next("VeltoValueAssignW", 901, "refused")
    testing.fail_next("VeltoValueAssignMultiW", 902, "restore refused")
    with pytest.raises(veltopy.VeltoError, match="refused; restoring the previous values failed too: "
                                                 ".*restore refused") as raised:
        model.api.add_value("demand", [2], 5.0, {})
    assert raised.value.code == 901
    assert capfd.readouterr().err == ""
