"""Random sequences of writes and reads, through dictionaries and Arrow tables,
merged and replaced, checked against a plain-Python model of what the runtime
must hold: elements in the order they were first named, values by the rules of
every path (the element-name rule, defaults not stored, integers rounded)."""
from __future__ import annotations

import gc
import json
import math

import pyarrow as pa
import pytest
import velto_runtime
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from velto_runtime import testing

import veltopy

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer"},
    {"kind": "string_parameter", "name": "s", "domain": ["i"]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
]
DOMAIN = {"p": ("I", "J"), "n": ("I",), "s": ("I",), "e": ("I",)}

settings.register_profile("default", max_examples=150, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.register_profile("slow", max_examples=2000, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


def rule(name: str) -> str:
    """The element-name rule: control characters become blanks, then blanks and
    U+FEFF are trimmed from both ends."""
    return "".join(" " if ord(c) < 0x20 else c for c in name).strip(" \ufeff")


# Awkward names: blanks and control characters around and inside, unicode,
# names that differ only by what the rule removes.
letters = st.sampled_from(["a", "b", "x", "é", "€", "😀", " ", "\t", "\n", "\ufeff", "\x01", "\u00a0", "'", ","])
names = st.lists(letters, min_size=1, max_size=6).map("".join).filter(lambda n: rule(n) != "")
numbers = st.one_of(st.floats(allow_nan=False, allow_infinity=False, width=32, min_value=-1e6, max_value=1e6),
                    st.integers(-1000, 1000), st.just(0.0))
texts = st.text(alphabet=st.characters(blacklist_categories=["Cs"], blacklist_characters="\x00"), max_size=20)


@st.composite
def writes(draw):
    identifier = draw(st.sampled_from(["p", "n", "s", "e"]))
    dimension = len(DOMAIN[identifier])
    value = {"p": numbers, "n": st.integers(-10**6, 10**6), "s": texts, "e": names}[identifier]
    keys = st.tuples(*[names] * dimension) if dimension > 1 else names
    data = draw(st.dictionaries(keys, value, max_size=6))
    return identifier, data, draw(st.booleans()), draw(st.sampled_from(["dict", "table"]))


class Reference:
    """What the runtime must hold."""

    def __init__(self):
        self.sets = {"I": ["a"], "J": ["x"]}
        self.values = {name: {} for name in DOMAIN}

    def element(self, set_name, name):
        stored = rule(name)
        if stored not in self.sets[set_name]:
            self.sets[set_name].append(stored)
        return stored

    def write(self, identifier, data, update):
        if not update:
            self.values[identifier] = {}
        target = self.values[identifier]
        for key, value in data.items():
            parts = key if isinstance(key, tuple) else (key,)
            stored_key = tuple(self.element(s, k) for s, k in zip(DOMAIN[identifier], parts))
            stored_key = stored_key if len(stored_key) > 1 else stored_key[0]
            if identifier == "e":
                value = self.element("J", value)
            elif identifier in ("p", "n"):
                value = float(math.floor(abs(value) + 0.5) * (1 if value >= 0 else -1)) if identifier == "n" \
                    else float(value)
            if value in (0.0, ""):
                target.pop(stored_key, None)  # the default is not stored
            else:
                target[stored_key] = value


def as_table(identifier, data):
    columns = {"i": [], "j": [], identifier: []} if identifier == "p" else {"i": [], identifier: []}
    for key, value in data.items():
        parts = key if isinstance(key, tuple) else (key,)
        for column, part in zip(columns, parts):
            columns[column].append(part)
        columns[identifier].append(float(value) if identifier == "p" else value)
    types = {"p": pa.float64(), "n": pa.int64(), "s": pa.string(), "e": pa.string()}
    return pa.table({c: pa.array(v, types[identifier] if c == identifier else pa.string()) for c, v in columns.items()})


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("properties") / "model.json"
    path.write_text(json.dumps({"name": "Properties", "nodes": MODEL}))
    return path


@settings(settings.get_profile("default"))
@given(steps=st.lists(writes(), min_size=1, max_size=6))
def test_random_writes_hold_what_a_plain_model_holds(model_path, steps):
    if testing.current_project():
        testing.close_project(testing.current_project())
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(model_path), None, False)
    api.walk_model(0)
    try:
        check_steps(api, steps)
    finally:
        del api
        gc.collect()


def check_steps(api, steps):
    reference = Reference()
    for identifier, data, update, path in steps:
        if path == "dict":
            api.add_values(identifier, data, {"update": update})
        else:
            api.add_values_dataframe_arrow(identifier, as_table(identifier, data), {"update": update})
        reference.write(identifier, data, update)
        assert api.get_values(identifier) == reference.values[identifier]
    assert {name: api.get_set_values(name) for name in ("I", "J")} == reference.sets
    for identifier in DOMAIN:
        assert api.get_values(identifier) == reference.values[identifier]
        table = api.get_values_dataframe_arrow(identifier, [])
        assert len(table) == len(reference.values[identifier])


@pytest.mark.slow
@settings(settings.get_profile("slow"))
@given(steps=st.lists(writes(), min_size=1, max_size=12))
def test_long_random_sequences(model_path, steps):
    test_random_writes_hold_what_a_plain_model_holds.hypothesis.inner_test(model_path, steps)
