"""The fault sweep: every runtime call an everyday operation makes is failed in
turn, and the operation must either raise with the runtime's code and message
or succeed with the right result. A failed replace leaves the stored data as it
was, no handle outlives the operation, and the operation succeeds when it is
repeated once the runtime works again.

Which calls an operation makes is learnt from the runtime's call counters in a
run without failures. Entry points called many times are sampled (first,
second, middle, last call); the `slow` marker runs every call.
"""
from __future__ import annotations

import collections
import gc
import warnings
from dataclasses import dataclass
from typing import Any, Callable

import pyarrow as pa
import pytest
import velto_runtime
from velto_runtime import testing

import veltopy
from veltopy import int_vector

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-03", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["a", "x", 1.0], ["b", "y", 2.0]]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer", "data": [["a", 3]]},
    {"kind": "string_parameter", "name": "s", "domain": ["i"], "data": [["a", "alpha"]]},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J", "data": [["a", "y"]]},
    {"kind": "parameter", "name": "c", "domain": ["t"], "data": [["2024-01-02", 5.0]]},
    {"kind": "parameter", "name": "total"},
    {"kind": "string_parameter", "name": "label"},
    {"kind": "procedure", "name": "Record",
     "arguments": [{"name": "total", "type": "double"}, {"name": "label", "type": "string", "optional": True}],
     "action": {"record": ["total", "label"], "result": 7}},
]
INJECTED = "injected failure"
CODE = 901
# Reading the runtime's last error is how a failure is reported: failing it
# cannot be reported.
NOT_FAILED = {"VeltoAPILastErrorW"}

BIG = 2500  # rows of the large writes: several batches


def big_table(value):
    return pa.table({"i": [f"r{k}" for k in range(BIG)], "j": ["x"] * BIG, "p": [value] * BIG})


@dataclass
class Operation:
    run: Callable[[Any], Any]
    replaces: tuple[str, ...] = ()  # identifiers a failure must leave as they were


OPERATIONS = {
    "walk": Operation(lambda api: (api.walk_model(0), sorted(api.get_exposed_identifiers("I")))),
    "resolve": Operation(lambda api: [api.get_identifier_info(n).storage_type for n in ("p", "n", "s", "e", "Record")]),
    "get_value": Operation(lambda api: [api.get_value("p", int_vector([1, 1])), api.get_value("s", int_vector([1])),
                                        api.get_value("p", int_vector([3, 2]))]),
    "add_value": Operation(lambda api: api.add_value("p", int_vector([2, 1]), 4.5, {}), ("p",)),
    "add_value-update": Operation(lambda api: api.add_value("s", int_vector([2]), "beta", {"update": True})),
    "get_set_values": Operation(lambda api: [api.get_set_values(n) for n in ("I", "Days")]),
    "add_set_values": Operation(lambda api: api.add_set_values("J", ["y", "z"])),
    "get_values": Operation(lambda api: [api.get_values(n) for n in ("p", "n", "s", "e", "c")]),
    "add_values": Operation(lambda api: api.add_values("p", {("a", "y"): 6.0, ("new", "x"): 7.0}, {}), ("p",)),
    "add_values-update": Operation(lambda api: api.add_values("e", {"b": "x", "c": "z"}, {"update": True})),
    "table-read": Operation(lambda api: [api.get_values_dataframe_arrow(n, []) for n in ("p", "s", "e", "c")]),
    "table-replace": Operation(lambda api: api.add_values_dataframe_arrow("p", big_table(8.0), {}), ("p",)),
    "table-update": Operation(
        lambda api: api.multi_add_values_dataframe_arrow(
            pa.table({"i": ["a", "new"], "n": [9, 10], "s": ["one", "two"]}), {"update": True})),
    "procedure": Operation(lambda api: api.run_procedure("Record", total=300.0, label="plan")),
}


def state(api):
    """Everything the model holds, read without failures."""
    testing.reset()
    return ({name: api.get_set_values(name) for name in ("I", "J")},
            {name: api.get_values(name) for name in ("p", "n", "s", "e", "c", "total", "label")})


def comparable(result):
    if isinstance(result, pa.Table):
        return result.to_pylist()
    if isinstance(result, (list, tuple)):
        return [comparable(r) for r in result]
    return result


class Project:
    pass


def opened(model):
    """A project with every identifier resolved, like a program in use."""
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(model), Project(), False)
    api.walk_model(0)
    state(api)
    return api


def cleanup():
    """After the last reference to a VeltoAPI is gone: its project closed."""
    gc.collect()
    if testing.current_project():
        testing.close_project(testing.current_project())
    testing.reset()


def plan(calls, every):
    """(entry, index) pairs to fail: every call, or a sample of each entry's calls."""
    for entry, count in sorted(calls.items()):
        if entry in NOT_FAILED:
            continue
        indices = range(count) if every else sorted({0, 1, count // 2, count - 1} & set(range(count)))
        for index in indices:
            yield entry, index


def sweep(model, name, every):
    operation = OPERATIONS[name]
    api = opened(model)
    before = state(api)
    handles = testing.open_handles()
    testing.reset()
    expected = comparable(operation.run(api))
    calls = testing.calls()
    after = state(api)
    handles_after = testing.open_handles()
    del api
    cleanup()

    outcomes = collections.Counter()
    faults = []
    for entry, index in plan(calls, every):
        api = opened(model)
        assert testing.open_handles() == handles
        testing.fail_next(entry, CODE, INJECTED, skip=index)
        where = f"{name}: {entry} call {index}"
        try:
            result = comparable(operation.run(api))
        except Exception as error:  # every failure must carry the runtime's code and message
            text = str(error)
            if INJECTED in text and str(CODE) in text:
                outcomes["raised"] += 1
            else:
                outcomes["misleading error"] += 1
                faults.append(f"{where}: misleading {type(error).__name__}: {text[:300]}")
            now = state(api)
            if operation.replaces and now[1] != before[1]:
                outcomes["data lost"] += 1
                faults.append(f"{where}: the failed replace changed the stored data")
        else:
            if testing.call_count(entry) <= index:
                outcomes["not reached"] += 1
            elif result == expected and state(api) == after:
                outcomes["succeeded"] += 1
            else:
                outcomes["silent wrong result"] += 1
                faults.append(f"{where}: success with a wrong result or wrong stored data")
        testing.reset()
        # Once the runtime works again the operation succeeds, and every handle
        # is released (one whose deletion the runtime refused, with the next one).
        try:
            again = comparable(operation.run(api))
        except Exception as error:
            outcomes["cannot repeat"] += 1
            faults.append(f"{where}: the repeat failed: {type(error).__name__}: {str(error)[:300]}")
        else:
            if again != expected or state(api) != after:
                outcomes["cannot repeat"] += 1
                faults.append(f"{where}: the repeat gave a wrong result")
        if testing.open_handles() != handles_after:
            outcomes["handles leaked"] += 1
            faults.append(f"{where}: {testing.open_handles() - handles_after} handles left open")
        del api
        cleanup()
    return outcomes, faults


@pytest.fixture(scope="module")
def model(tmp_path_factory):
    import json
    path = tmp_path_factory.mktemp("sweep") / "sweep.json"
    path.write_text(json.dumps({"name": "Sweep", "nodes": MODEL}))
    return path


def run_sweep(model, name, every):
    outcomes, faults = sweep(model, name, every)
    print(f"\n{name}: " + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    assert not faults, "\n".join(faults)


@pytest.mark.parametrize("name", OPERATIONS)
def test_sampled_failures(model, name):
    run_sweep(model, name, every=False)


@pytest.mark.slow
@pytest.mark.parametrize("name", OPERATIONS)
def test_every_failure(model, name):
    run_sweep(model, name, every=True)


def test_close(model, capfd):
    """Each call of closing failed: reported, and the next object still opens."""
    api = opened(model)
    testing.reset()
    del api
    gc.collect()
    calls = testing.calls()
    cleanup()
    capfd.readouterr()
    for entry, index in plan(calls, every=True):
        api = opened(model)
        testing.fail_next(entry, CODE, INJECTED, skip=index)
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            del api
            gc.collect()
        assert capfd.readouterr().err == "", f"{entry} call {index}: the core writes nothing on standard error"
        assert all(INJECTED in str(w.message) or "not deleted" in str(w.message) for w in warned), \
            f"{entry} call {index}: {[str(w.message) for w in warned]}"
        testing.reset()
        again = opened(model)
        assert again.get_set_values("I") == ["a", "b", "c"]
        del again
        cleanup()
